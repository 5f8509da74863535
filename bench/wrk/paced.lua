-- The report of report.lua, with each connection pausing 10 ms between
-- requests (about 100 requests a second per connection): a steady load
-- beside a soak run, not a saturating one.
dofile(debug.getinfo(1, "S").source:sub(2):gsub("paced%.lua$", "report.lua"))

delay = function()
   return 10
end
