-- A new session: a stereo track with the position signal and the plug-in
-- under test, exported with the plug-in deactivated ("dry") and then with
-- its settings and automation ("wet"), then saved.
--
-- ORVO_PLUGIN   "VST3 <class id>" or "LV2 <URI>"
-- ORVO_PRESET   preset to load with it (optional)
-- ORVO_SETTINGS "n=value ...": control port n, in Ardour's units
-- ORVO_STEPS    "n:time=value,time=value ...": control port n automated
--               in steps, times in samples (optional)

-- Ardour 7.3's Lua session tool corrupts its heap now and then when the
-- collector runs.
collectgarbage ("stop")

local session = dofile (debug.getinfo (1, "S").source:match ("^@(.*/)") .. "session.lua")

session.start_engine ()
assert (create_session (session.dir, session.name, 48000))

local track = Session:new_audio_track (2, 2, nil, 1, session.track, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
assert (track:add_processor_by_index (ARDOUR.LuaAPI.new_luaproc (Session, "Orvo Position Signal"), 0, nil, true) == 0)

local kind, id = assert (os.getenv ("ORVO_PLUGIN")):match ("^(%S+) (%S+)$")
local plugin = ARDOUR.LuaAPI.new_plugin (Session, id, ARDOUR.PluginType[kind], os.getenv ("ORVO_PRESET") or "")
assert (not plugin:isnil (), "no plug-in " .. id)
assert (track:add_processor_by_index (plugin, 1, nil, true) == 0)

plugin:deactivate ()
session.export ("dry")

for n, value in (os.getenv ("ORVO_SETTINGS") or ""):gmatch ("(%d+)=(%S+)") do
	assert (ARDOUR.LuaAPI.set_processor_param (plugin, tonumber (n), tonumber (value)))
end

for n, points in (os.getenv ("ORVO_STEPS") or ""):gmatch ("(%d+):(%S+)") do
	local list, events = ARDOUR.LuaAPI.plugin_automation (plugin, tonumber (n))
	assert (not list:isnil ())
	list:set_interpolation (Evoral.InterpolationStyle.Discrete)
	for time, value in points:gmatch ("(%d+)=([^,]+)") do
		events:add (Temporal.timepos_t (tonumber (time)), tonumber (value), false, false)
	end
	local parameter = Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, session.parameter_number (plugin, tonumber (n)))
	plugin:to_automatable ():automation_control (parameter, false):set_automation_state (ARDOUR.AutoState.Play)
end

plugin:activate ()
session.export ("wet")
assert (Session:save_state ("", false, false, false, false, false) == 0)
session.write_report (plugin)

close_session ()
quit ()
