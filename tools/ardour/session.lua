-- Run by tools/ardour/session.sh inside Ardour's headless Lua session tool, once per step
-- (PELM_STEP), each with the bundle session.sh puts on LV2_PATH: "record" makes a session with a
-- stereo track holding a drum pattern; "old" puts the plug-in on it with settings far from the
-- defaults, saves the session and exports it to old.wav; "new" opens that session with another
-- build, checks what it restored and exports it to new.wav, then compares the two exports. One
-- export per run, its result printed as soon as it is known (see latency.lua: Ardour 7.3).
local rate = 48000
local step = os.getenv ("PELM_STEP")
local nogroup = PBD.GroupControlDisposition.NoGroup
local audio = ARDOUR.DataType ("audio")

-- the settings the old build saves and the new one must restore, by parameter id
local settings = {
    attack = 60, sustain = -40, speed = 70, mix = 80, out = -3, bands = 1, xlow = 150, xhigh = 4000,
    lattack = 30, lsustain = -20, mattack = -15, msustain = -25, hattack = 45, hsustain = 20,
    lookahead = 2,
}
-- the key's parameters, which the old build does not have: a session from it must keep the
-- plug-in keyed by its own input and listening to its output
local keyDefaults = { key = 0, keyhp = 20, keylp = 20000, keylisten = 0 }

-- 120 bpm, 48 kHz: a kick on the odd beats, a snare on the even ones, a closed hat every eighth,
-- with noise of its own in each channel, so that the plug-in has attacks and tails to shape
local function drums (frames, channel)
    local seed = channel == 0 and 12345 or 54321
    local function noise ()
        seed = (seed * 1103515245 + 12345) & 0x7fffffff
        return seed / 0x40000000 - 1
    end
    local out = {}
    for i = 0, frames - 1 do
        local t, e = (i % 24000) / rate, (i % 12000) / rate
        local s
        if (i // 24000) % 2 == 0 then
            s = 0.7 * math.sin (2 * math.pi * (50 * t + 3 * (1 - math.exp (-t / 0.03)))) * math.exp (-t / 0.12)
        else
            s = (0.35 * noise () + 0.3 * math.sin (2 * math.pi * 190 * t)) * math.exp (-t / 0.08)
        end
        out[i + 1] = s + 0.12 * noise () * math.exp (-e / 0.015)
    end
    return out
end

-- where a WAV's fmt and data chunks start, and the data's size
local function chunks (file)
    local head = file:read (4096)
    local fmt, data, size
    local at = 13
    while at + 8 <= #head do
        local id, length = string.unpack ("<c4I4", head, at)
        if id == "fmt " then fmt = at + 8 end
        if id == "data" then data, size = at + 7, length break end
        at = at + 8 + length + length % 2
    end
    assert (fmt and data, "not a WAV file")
    local tag, channels = string.unpack ("<I2I2", head, fmt)
    local bits = string.unpack ("<I2", head, fmt + 14)
    assert ((tag == 3 or tag == 0xfffe) and bits == 32, "not a 32-bit float WAV file")
    return channels, data, size
end

-- a float WAV's samples, channels interleaved
local function samples (path)
    local file = assert (io.open (path, "rb"))
    local channels, data, size = chunks (file)
    file:seek ("set", data)
    local bytes = file:read (size)
    file:close ()
    local out = {}
    for i = 1, size // 4 do out[i] = string.unpack ("<f", bytes, 4 * i - 3) end
    return out, channels
end

-- a preset of the stock 32-bit float BWF format, without dither, so that exports compare exactly;
-- Ardour reads it from the home folder session.sh gives it
local presets = os.getenv ("HOME") .. "/.config/ardour7/export/"
os.execute ("mkdir -p '" .. presets .. "'")
local preset = assert (io.open (presets .. "pelm-float.preset", "w"))
preset:write ([[<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="6a1e5c3e-0b7d-4c59-9f41-2f4f1b1d5e01" name="Pelm float">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="timespan" enabled="1"/>
  </ExportFilename>
</ExportPreset>
]])
preset:close ()

AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:set_device_name ("Silence")
AudioEngine:set_sample_rate (rate)
AudioEngine:set_buffer_size (512)
assert (AudioEngine:start (false) == 0, "the dummy backend did not start")

if step == "record" then
    local session = create_session (os.getenv ("PELM_ARDOUR_SESSION"), "session", rate)
    assert (session, "no session")
    local track = session:new_audio_track (2, 2, nil, 1, "drums", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
    -- Ardour 7's Lua can neither import a file nor write into a source: four seconds of the dummy
    -- backend's silence are recorded, and the recorded files' samples replaced once it is closed
    track:input ():disconnect_all (nil)
    assert (track:input ():audio (0):connect ("system:capture_1") == 0)
    assert (track:input ():audio (1):connect ("system:capture_2") == 0)
    track:rec_enable_control ():set_value (1, nogroup)
    session:maybe_enable_record (false)
    session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
    ARDOUR.LuaAPI.usleep (4500000)
    session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
    ARDOUR.LuaAPI.usleep (1000000)
    track:rec_enable_control ():set_value (0, nogroup)
    track:input ():disconnect_all (nil)
    track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorDisk, nogroup)
    assert (track:playlist ():n_regions () == 1, "nothing was recorded")
    local region
    for r in track:playlist ():region_list ():iter () do region = r:to_audioregion () end
    local paths = {}
    for c = 0, region:n_channels () - 1 do paths[c] = region:source (c):to_filesource ():path () end
    session:save_state ("", false, false, false, false, false)
    close_session ()

    -- each channel's file (mono, float) gets the pattern in place, its header untouched
    for c, path in pairs (paths) do
        local file = assert (io.open (path, "r+b"))
        local channels, data, size = chunks (file)
        assert (channels == 1)
        local packed = {}
        for i, s in ipairs (drums (size // 4, c)) do packed[i] = string.pack ("<f", s) end
        file:seek ("set", data)
        file:write (table.concat (packed))
        file:close ()
    end
    print (string.format ("recorded %d channels of %d samples", #paths + 1, region:length ():samples ()))
    os.exit (0)
end

local session = load_session (os.getenv ("PELM_ARDOUR_SESSION"), "session")
assert (session, "the session did not load")
local track = session:route_by_name ("drums"):to_track ()
local region
for r in track:playlist ():region_list ():iter () do region = r end
local from = region:position ():samples ()
local to = from + region:length ():samples ()

local insert
if step == "old" then
    local property
    insert, property = dofile (os.getenv ("PELM_ARDOUR_TOOLS") .. "/plugin.lua") (session, track)
    for id, value in pairs (settings) do property[id]:set_value (value, nogroup) end
else
    -- the insert the session restored: the plug-in, by its URI, first on the track
    local processor = track:nth_plugin (0)
    assert (not processor:isnil (), "no plug-in on the track")
    insert = processor:to_insert ()
    assert (insert:plugin (0):unique_id () == "https://pelm.audio/plugins/transient", "another plug-in on the track")
end

-- the plug-in takes its settings in its next cycles and reports the lookahead's latency (1 ms);
-- Ardour picks that up a little later
for _ = 1, 20 do
    ARDOUR.LuaAPI.usleep (100000)
    if insert:signal_latency () == rate // 1000 then break end
end

-- what Ardour shows: the insert's state, its audio pins (those Ardour takes for a side-chain's
-- marked), how they are mapped to the track's channels, and whether it gave the insert a
-- side-chain input of its own
local plugin = insert:plugin (0)
local function pins (map, count, input)
    local text = {}
    for pin = 0, count - 1 do
        local channel = map:get (audio, pin)
        local port = plugin:describe_io_port (audio, input, pin)
        text[#text + 1] = string.format ("%s%s>%s", port.name, port.is_sidechain and " (side-chain)" or "",
            channel < 1000 and channel or "unconnected")
    end
    return table.concat (text, ", ")
end
local ins, outs = insert:natural_input_streams ():n_audio (), insert:natural_output_streams ():n_audio ()
print (string.format ("%s: plug-in %s, %s, latency %d; %d audio inputs, %d outputs; side-chain input %s",
    step, insert:active () and "active" or "INACTIVE", insert:enabled () and "enabled" or "BYPASSED",
    insert:signal_latency (), ins, outs, insert:sidechain_input ():isnil () and "none" or "added"))
print (string.format ("%s: inputs %s", step, pins (insert:input_map (0), ins, true)))
print (string.format ("%s: outputs %s", step, pins (insert:output_map (0), outs, false)))

-- the parameters the plug-in holds, by id, from the state it saves into the session (JUCE's
-- base64, six bits a character from the lowest, of an XML with a PARAM per id). Ardour's own
-- controls of them know only what Ardour set: in a loaded session they all read 0.
local function saved (snapshot)
    session:save_state (snapshot, false, false, false, false, false)
    local base = session:path ():gsub ("/*$", "/")
    local file = assert (io.open (base .. snapshot .. ".ardour"))
    local id, dir = file:read ("a"):match ('<Processor id="(%d+)"[^>]-unique%-id="https://pelm%.audio/plugins/transient".-state%-dir="([^"]+)"')
    file:close ()
    file = assert (io.open (base .. "plugins/" .. id .. "/" .. dir .. "/state.ttl"))
    local text = assert (file:read ("a"):match ('StateString> "%d+%.([^"]*)"'), "no state of the plug-in")
    file:close ()
    local alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    local bytes, bits, count = {}, 0, 0
    for c in text:gmatch (".") do
        bits, count = bits | ((alphabet:find (c, 1, true) - 1) << count), count + 6
        if count >= 8 then bytes[#bytes + 1], bits, count = string.char (bits & 0xff), bits >> 8, count - 8 end
    end
    local values = {}
    for name, value in table.concat (bytes):gmatch ('<PARAM id="(%w+)" value="([^"]+)"') do values[name] = tonumber (value) end
    return values
end

-- the old build's session is saved before its export, which may leave Ardour's heap corrupt; the
-- new build's to another snapshot, so that the saved session stays as the old build left it
local held = saved (step == "old" and "session" or "reopened")
local wrong = 0
local function check (values)
    local text = {}
    for id, value in pairs (values) do
        local same = held[id] and math.abs (held[id] - value) <= 1e-3 * math.max (1, math.abs (value))
        if not same then wrong = wrong + 1 end
        text[#text + 1] = string.format ("%s %s%s", id, held[id] or "missing", same and "" or " (NOT " .. value .. ")")
    end
    table.sort (text)
    return table.concat (text, ", ")
end
print (step .. ": settings " .. check (settings))
if step == "new" then print ("new: key " .. check (keyDefaults)) end
if wrong > 0 or not insert:active () or not insert:enabled () then
    print (step .. ": FAIL, the plug-in is not as saved")
    os.exit (1)
end

local folder = (session:path ():gsub ("/*$", "/")) .. "export/"
local export = session:simple_export ()
assert (export:set_preset ("6a1e5c3e-0b7d-4c59-9f41-2f4f1b1d5e01"), "no float export preset")
export:set_folder (folder)
export:set_name (step)
export:set_range (from, to)
assert (export:run_export (), "the export failed")

-- the export against the dry pattern (the master bus passes a stereo track at unity) and, for
-- the new build, against the old build's export
local wet, channels = samples (folder .. step .. ".wav")
assert (channels == 2, "the export is not stereo")
local dry = { drums (#wet // 2, 0), drums (#wet // 2, 1) }
local peak, fromDry = 0, 0
for i, s in ipairs (wet) do
    peak = math.max (peak, math.abs (s))
    fromDry = math.max (fromDry, math.abs (s - dry[(i - 1) % 2 + 1][(i - 1) // 2 + 1]))
end
print (string.format ("%s export: %d frames, peak %.6f, largest difference from the dry pattern %.6f",
    step, #wet // 2, peak, fromDry))
if peak < 1e-3 or fromDry < 1e-3 then
    print (string.format ("%s: FAIL, the export is %s", step, peak < 1e-3 and "silent" or "dry"))
    os.exit (1)
end
if step == "new" then
    local old = samples (folder .. "old.wav")
    local largest, differing = 0, 0
    for i = 1, math.max (#old, #wet) do
        local d = math.abs ((wet[i] or 0 / 0) - (old[i] or 0 / 0))
        if d ~= d then d = math.huge end
        if d > 0 then differing = differing + 1 end
        largest = math.max (largest, d)
    end
    print (string.format ("new against old: largest difference %.3g (%d of %d samples differ), peak %.6f", largest, differing, math.max (#old, #wet), peak))
    print (largest == 0 and "PASS: bit-identical" or largest < 1e-6 and "PASS: within 1e-6 of full scale" or "FAIL: the exports differ")
end
io.stdout:flush ()
close_session ()
