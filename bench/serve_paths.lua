-- For wrk: each connection asks for the example's four files in turn.
local paths = {"/index.html", "/style.css", "/app.js", "/img/logo.png"}
local next_path = 0

request = function()
  next_path = next_path % #paths + 1
  return wrk.format("GET", paths[next_path])
end
