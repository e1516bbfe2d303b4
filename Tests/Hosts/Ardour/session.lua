-- What the session scripts share. A run takes its settings from the
-- environment and writes its report after its last export and save: a
-- report on disk means the run did its work, however ardour7-lua then exits.

local session = {
	dir = assert (os.getenv ("ORVO_SESSION_DIR")),
	name = "orvo",
	track = "eq",
	exports = assert (os.getenv ("ORVO_EXPORT_DIR")),
	report = assert (os.getenv ("ORVO_REPORT")),
	length = assert (tonumber (os.getenv ("ORVO_EXPORT_LENGTH"))),
	preset = "6f9d3c52-3b61-4a51-9a3e-0c5e0d7a1b02", -- orvo-float32.preset
	period = 0,
}

function session.start_engine ()
	local backend = assert (AudioEngine:set_backend ("None (Dummy)", "", ""))
	session.period = backend:buffer_size ()
end

-- One SimpleExport per export, each into a folder of its own: a second run
-- of the same object writes an empty file, and the preset names the file.
function session.export (name)
	local export = Session:simple_export ()
	assert (export:set_preset (session.preset))
	export:set_folder (session.exports .. "/" .. name)
	export:set_range (0, session.length)
	assert (export:run_export ())
end

-- Ardour's scripts number a plug-in's control ports, inputs and outputs
-- together, from 0: the plug-in's own parameter number of control port n.
function session.parameter_number (plugin, n)
	local p = plugin:to_insert ():plugin (0)
	for j = 0, p:parameter_count () - 1 do
		if p:parameter_is_control (j) then
			if n == 0 then return j end
			n = n - 1
		end
	end
	error ("no control port " .. n)
end

-- The latency and the control inputs' values, then "done". Left out: the
-- free-wheeling port of JUCE's LV2 plug-ins, which follows the engine (on
-- while exporting), not the session.
function session.write_report (plugin)
	local p = plugin:to_insert ():plugin (0)
	local lines = { "period " .. session.period, "latency " .. plugin:signal_latency () }
	local n = 0
	for j = 0, p:parameter_count () - 1 do
		if p:parameter_is_control (j) then
			if p:parameter_is_input (j) and p:parameter_label (j) ~= "Free Wheeling" then
				lines[#lines + 1] = string.format ("control %d %s %.17g", n, p:parameter_label (j):gsub (" ", "_"),
				                                   ARDOUR.LuaAPI.get_processor_param (plugin, n))
			end
			n = n + 1
		end
	end
	lines[#lines + 1] = "done"

	local file = assert (io.open (session.report, "w"))
	file:write (table.concat (lines, "\n"), "\n")
	file:close ()
end

return session
