-- Run by tools/ardour/bypass.sh inside Ardour's headless Lua session tool: one mono track fed a
-- sine from Ardour's dummy backend, the plug-in on it with its output gain at +12 dB, and both
-- bypass switches turned in every order: Ardour's own (which drives the plug-in's lv2:enabled
-- port) and the plug-in's "Bypass" parameter. Either one must bypass, neither may undo the other.
AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:set_device_name ("Sine Wave")
AudioEngine:set_sample_rate (48000)
AudioEngine:set_buffer_size (512)
assert (AudioEngine:start (false) == 0, "the dummy backend did not start")

local session = create_session (os.getenv ("PELM_ARDOUR_SESSION"), "bypass", 48000)
assert (session, "no session")
local track = session:new_audio_track (1, 2, nil, 1, "tone", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
track:input ():disconnect_all (nil)
assert (track:input ():audio (0):connect ("system:capture_1") == 0)
track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)

local insert, property = dofile (os.getenv ("PELM_ARDOUR_TOOLS") .. "/plugin.lua") (session, track)
local own = property.bypass
assert (own, "the plug-in's Bypass is not among Ardour's controls")
property.out:set_value (12, PBD.GroupControlDisposition.NoGroup)

-- the track's peak over 200 ms, once any fade is over
local function peak ()
    ARDOUR.LuaAPI.usleep (300000)
    track:peak_meter ():reset_max ()
    ARDOUR.LuaAPI.usleep (200000)
    return track:peak_meter ():meter_level (0, ARDOUR.MeterType.MeterPeak)
end

local processed = peak ()
local failures = 0
local steps = {
    { true, true, "the plug-in's Bypass" },
    { true, false, "both" },
    { false, false, "Ardour's bypass, the plug-in's switch off again" },
    { false, true, "neither" },
    { false, false, "Ardour's bypass" },
    { true, false, "both" },
    { true, true, "the plug-in's Bypass, Ardour's enabled again" },
    { false, true, "neither" },
}
print (string.format ("%-50s %8.2f dBFS", "neither", processed))
for _, step in ipairs (steps) do
    local ownOn, hostEnabled, what = step[1], step[2], step[3]
    own:set_value (ownOn and 1 or 0, PBD.GroupControlDisposition.NoGroup)
    insert:enable (hostEnabled)
    local level = peak ()
    local bypassed = ownOn or not hostEnabled
    -- bypassed, the +12 dB of output gain is gone
    local ok = (bypassed and level < processed - 9) or (not bypassed and math.abs (level - processed) < 0.5)
    print (string.format ("%-50s %8.2f dBFS  %s", what, level, ok and "ok" or (bypassed and "NOT BYPASSED" or "NOT PROCESSED")))
    if not ok then failures = failures + 1 end
end

close_session ()
print (failures == 0 and "PASS" or "FAIL")
os.exit (failures == 0 and 0 or 1)
