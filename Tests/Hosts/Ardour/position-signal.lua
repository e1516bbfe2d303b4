ardour {
	["type"]    = "dsp",
	name        = "Orvo Position Signal",
	category    = "Utility",
	license     = "MIT",
	author      = "tavrin",
	description = [[Test signal computed from the transport position alone, so every export of a range holds the same input.]]
}

function dsp_ioconfig ()
	return { { audio_in = -1, audio_out = -1 } }
end

function dsp_run (ins, outs, n_samples)
	-- An export first runs the session for a while with the transport
	-- standing: silence then, so the plug-ins after this one start the
	-- exported range from silence as an offline render does.
	if not Session:transport_rolling () then
		for c = 1, #outs do
			ARDOUR.DSP.memset (outs[c], 0, n_samples)
		end
		return
	end

	local start = Session:transport_sample ()

	for c = 1, #outs do
		local out = outs[c]:array ()
		for i = 1, n_samples do
			local k = start + i - 1
			-- A sweep through the bands' frequencies over broadband hash noise.
			local sweep = math.sin (k * (0.0131 + 0.02 * c) + 3e-7 * k * k)
			local hash = ((k * 1103515245 + 12345 * c) % 65536) / 32768 - 1
			out[i] = 0.3 * sweep + 0.2 * hash
		end
	end
end
