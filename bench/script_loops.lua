-- The loops of bench/bench_script_tool in Lua 5.4, written as the byte code runs them:
--   lua5.4 script_loops.lua sum N | strings N
local loop, n = arg[1], tonumber(arg[2])
if loop == "sum" then
  local i, sum = 1, 0
  while i <= n do
    sum = sum + i
    i = i + 1
  end
  print(sum % 4294967296)
elseif loop == "strings" then
  local a, b, c = "ab", "cd", "abcd"
  local i, k = 1, 0
  while i <= n do
    local t = a .. b
    if t == c then k = k + 1 end
    i = i + 1
  end
  print(k)
else
  error("usage: script_loops.lua sum|strings N")
end
