-- The session that create-session.lua saved, opened and exported again
-- ("reopened").

collectgarbage ("stop")

local session = dofile (debug.getinfo (1, "S").source:match ("^@(.*/)") .. "session.lua")

session.start_engine ()
assert (load_session (session.dir, session.name))

local plugin = Session:route_by_name (session.track):nth_plugin (1)
assert (not plugin:isnil ())

session.export ("reopened")
session.write_report (plugin)

close_session ()
quit ()
