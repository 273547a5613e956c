-- Run by tools/ardour/latency.sh inside Ardour's headless Lua session tool, once per step
-- (PELM_STEP): "record" records a click train from Ardour's dummy backend ("Engine Pulse": one
-- +1/-1 pulse a second) onto a mono track and saves the session; "dry" exports that region as it
-- is; 0 to 4 export it through the plug-in with that lookahead choice. Each step prints where the
-- clicks land; latency.sh compares them. One export per run: Ardour 7.3's exporter writes an empty
-- file when run twice, and a session that has exported may corrupt its heap afterwards, up to its
-- close, so a run's result is printed as soon as it is known.
local rate = 48000
local step = os.getenv ("PELM_STEP")
local nogroup = PBD.GroupControlDisposition.NoGroup
AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:set_device_name ("Engine Pulse")
AudioEngine:set_sample_rate (rate)
AudioEngine:set_buffer_size (512)
assert (AudioEngine:start (false) == 0, "the dummy backend did not start")

if step == "record" then
    local session = create_session (os.getenv ("PELM_ARDOUR_SESSION"), "latency", rate)
    assert (session, "no session")
    local track = session:new_audio_track (1, 2, nil, 1, "click", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
    -- Ardour 7's Lua can neither import a file nor write into a source, so the clicks are recorded
    track:input ():disconnect_all (nil)
    assert (track:input ():audio (0):connect ("system:capture_1") == 0)
    track:rec_enable_control ():set_value (1, nogroup)
    session:maybe_enable_record (false)
    session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
    ARDOUR.LuaAPI.usleep (2500000)
    session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
    ARDOUR.LuaAPI.usleep (1000000)
    track:rec_enable_control ():set_value (0, nogroup)
    track:input ():disconnect_all (nil)
    track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorDisk, nogroup)
    assert (track:playlist ():n_regions () == 1, "nothing was recorded")
    session:save_state ("", false, false, false, false, false)
    close_session ()
    print ("recorded")
    os.exit (0)
end

local session = load_session (os.getenv ("PELM_ARDOUR_SESSION"), "latency")
assert (session, "the recorded session did not load")
local track = session:route_by_name ("click"):to_track ()
local region
for r in track:playlist ():region_list ():iter () do region = r end
local from = region:position ():samples ()
local to = from + region:length ():samples ()
local label, latency = "no plug-in", nil

if step ~= "dry" then
    local index = tonumber (step)
    local ms = ({ 0, 0.5, 1, 2, 5 })[index + 1]
    label = ms == 0 and "lookahead Off" or string.format ("lookahead %g ms", ms)
    local insert, property = dofile (os.getenv ("PELM_ARDOUR_TOOLS") .. "/plugin.lua") (session, track)
    -- neutral settings, so the clicks come through whole
    for name, value in pairs ({ attack = 0, sustain = 0, mix = 100, out = 0 }) do
        property[name]:set_value (value, nogroup)
    end
    -- Ardour's control for the choice runs over its index (lv2:minimum 0, lv2:maximum 4)
    property.lookahead:set_value (index, nogroup)
    -- the plug-in takes the new setting and reports its latency in its next cycles, and Ardour
    -- picks that up a little later: give it up to two seconds on a busy machine
    local expected = math.floor (ms * rate / 1000 + 0.5)
    for _ = 1, 20 do
        ARDOUR.LuaAPI.usleep (100000)
        latency = insert:signal_latency ()
        if latency == expected then break end
    end
    if latency ~= expected then
        print (string.format ("%-16s latency %4d, not %d", label, latency, expected))
        os.exit (1)
    end
end

-- a 16-bit WAV export of the region's span (the stock "WAV @ session-rate" preset)
local folder = (session:path ():gsub ("/*$", "/")) .. "export/"
local export = session:simple_export ()
assert (export:set_preset ("75969a1c-3133-4694-864b-a1fa50e43348"), "no WAV export preset")
export:set_folder (folder)
export:set_name (step)
export:set_range (from, to)
assert (export:run_export (), "the export failed")

local file = assert (io.open (folder .. step .. ".wav", "rb"))
local wav = file:read ("a")
file:close ()
local channels, bits, data, size
local at = 13
while at + 8 <= #wav do
    local id, length = string.unpack ("<c4I4", wav, at)
    if id == "fmt " then
        channels, bits = string.unpack ("<I2", wav, at + 10), string.unpack ("<I2", wav, at + 22)
    elseif id == "data" then
        data, size = at + 8, length
        break
    end
    at = at + 8 + length + length % 2
end
assert (channels and bits == 16 and data, step .. ".wav is not the 16-bit WAV expected")

-- the session positions of the pulses' first samples in the master bus's left channel
local found, quiet = {}, true
for frame = 0, size // (2 * channels) - 1 do
    local loud = math.abs (string.unpack ("<i2", wav, data + frame * 2 * channels)) > 8192
    if loud and quiet then found[#found + 1] = from + frame end
    quiet = not loud
end
print (string.format ("%-16s %-12s  clicks at %s", label, latency and string.format ("latency %4d", latency) or "", table.concat (found, " ")))
io.stdout:flush ()
close_session ()
