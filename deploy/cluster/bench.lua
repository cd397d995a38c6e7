-- wrk script for scripts/cluster bench: one kind of load, each request a plain HTTP/1.0 GET
-- on a fresh connection, as the mini-programs' requests reach the nodes.
--
--   wrk -t T -c C -d D -s deploy/cluster/bench.lua URL -- MODE RUN
--
-- MODE is "reads" (catalogue, groups, tracks, small pictures, photo listings, notices and
-- results, weighted as participants browse), "enroll" (a new participant's enrollment
-- each request: a WeChat login and a WeChat Pay order at the sandbox, one write to the
-- database) or "fixes" (one position fix each request, as a phone reports during a race).
-- RUN keeps login codes apart between runs against one database.

local mode = "reads"
local run = "0"
local count = 0
local thread_list = {}
bad = 0  -- global, so done() can read each thread's

function setup(thread)
  table.insert(thread_list, thread)
  thread:set("id", #thread_list)
end

local host_header

local competition = "2024%E9%BB%84%E6%B2%B3%E9%AA%91%E8%A1%8C%E9%82%80%E8%AF%B7%E8%B5%9B"
local picture_folder = "date=20240512&numnum=1&name9pic=photog001"

local reads = {
  { 6, function() return "/protocolcompetitionname=&" end },
  { 2, function() return "/protocolcompetitionname3=&" end },
  { 3, function() return "/protocolgrouplist?competitionid=" .. math.random(1001, 1003) .. "&" end },
  { 2, function() return "/protocoltrackname" end },
  { 8, function()
      return string.format("/?protocoldownloadpicsmall=&%s&smallpic=IMG_%04d", picture_folder,
        math.random(20))
    end },
  { 4, function() return "/protocol9picname&" .. picture_folder .. "&pagenumber=" .. math.random(0, 2) end },
  { 2, function() return "/protocolgettrack&trackid=t02" end },
  { 2, function() return "/mreportin&pagenum=" .. math.random(0, 2) .. "&filename=2024xihu10k" end },
  { 4, function() return "/protocolinquiry&date=20240512&numnum=1&numcode=a1017" end },
}
local total_weight = 0
for _, entry in ipairs(reads) do total_weight = total_weight + entry[1] end

local function read_target()
  local r = math.random() * total_weight
  for _, entry in ipairs(reads) do
    r = r - entry[1]
    if r < 0 then return entry[2]() end
  end
  return reads[1][2]()
end

local function enroll_target()
  return "/protocolenrollin?fee=10000&competitionname=" .. competition ..
    "&enrollname=%E5%BC%A0%E4%B8%89&enrolltelephone=13800138000&telephone2=13900139000" ..
    "&idcard=11010519900307123X&group=%E4%B8%AA%E4%BA%BA%E7%BB%84&laizi=&code=b" .. run ..
    "t" .. id .. "n" .. count .. "&"
end

local function fix_target()
  return string.format("/protocolsavelocation?locate=30.%04dx120.%04dy%dz&openid=bench%s%d&",
    math.random(9999), math.random(9999), 1702450000 + count, run, id)
end

function init(args)
  mode = args[1] or "reads"
  run = args[2] or "0"
  host_header = "Host: " .. wrk.host .. ":" .. wrk.port .. "\r\n"
  math.randomseed(id * 7919 + os.time())
end

function request()
  count = count + 1
  local target
  if mode == "enroll" then
    target = enroll_target()
  elseif mode == "fixes" then
    target = fix_target()
  else
    target = read_target()
  end
  return "GET " .. target .. " HTTP/1.0\r\n" .. host_header .. "\r\n"
end

-- A refusal ({"tip":"error..."}) or an empty listing is a bad answer though its status is
-- 200; a request closed without a reply shows as a read error in wrk's summary.
function response(status, headers, body)
  if status ~= 200 or body:sub(1, 13) == '{"tip":"error' or body == '{"pn":[]}' then
    bad = bad + 1
  end
end

function done(summary, latency, requests)
  local total = 0
  for _, thread in ipairs(thread_list) do total = total + thread:get("bad") end
  io.write(string.format("Bad answers: %d\n", total))
end
