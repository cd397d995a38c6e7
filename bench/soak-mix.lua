-- wrk script for bench/soak: a weighted mix of what the mini-programs ask, each as a plain
-- HTTP/1.0 GET on a fresh connection, optionally paced to a total rate.
--
--   wrk -t T -c C -d D -s bench/soak-mix.lua URL -- RATE COUNTS_DIR T RUN
--
-- RATE is requests a second over all threads (0: as fast as the server answers), T must
-- repeat wrk's thread count so each thread takes its share, RUN keeps login codes apart
-- between runs against one database. Every second each thread writes its counts to
-- COUNTS_DIR/thread-N ("sent answered bad"), so the soak can watch them while wrk runs;
-- at the end COUNTS_DIR/totals holds the whole run, socket errors included, and
-- COUNTS_DIR/bad the first bad answers seen, for diagnosis.
--
-- wrk does not say which request a response answers, so an answer is judged by what it
-- is: anything but 200, a refusal ({"tip":"error..."}), an empty openid (the login failed)
-- or an empty listing (every folder asked for exists) is bad. A request closed without a
-- reply shows up as a socket read error in the totals.

local ffi = require("ffi")
ffi.cdef [[
typedef struct { long tv_sec; long tv_nsec; } soak_timespec;
int clock_gettime(int clock, soak_timespec *tp);
]]
local clock_spec = ffi.new("soak_timespec")
local CLOCK_MONOTONIC = 1

local function now_ms()
  ffi.C.clock_gettime(CLOCK_MONOTONIC, clock_spec)
  return tonumber(clock_spec.tv_sec) * 1000 + tonumber(clock_spec.tv_nsec) / 1e6
end

-- Main state: the threads, so done() can add up their counts.
local threads = {}
local thread_count = 0

function setup(thread)
  thread_count = thread_count + 1
  thread:set("id", thread_count)
  table.insert(threads, thread)
end

-- Per-thread state below. id is set by setup().
local host_header
local interval_ms = 0
local next_at = 0
counts_dir = nil  -- global, so done() can ask a thread for it
local run = "0"
local last_flush = 0
sent, answered, bad, bad_seen = 0, 0, 0, ""

-- Enrollment codes used so far by this thread, newest last, so the enrollment queries
-- ask about participants who exist.
local recent_codes = { ["in"] = {}, ["3"] = {}, zz = {} }
local enrolled = 0

local function pick(list) return list[math.random(#list)] end

local function remember(app, code)
  local list = recent_codes[app]
  table.insert(list, code)
  if #list > 64 then table.remove(list, 1) end
end

local function recent(app)
  local list = recent_codes[app]
  if #list == 0 then return "soaknobody" end
  return pick(list)
end

local function new_code()
  enrolled = enrolled + 1
  return "soak" .. run .. "t" .. id .. "n" .. enrolled
end

local function picture() return string.format("IMG_%04d", math.random(20)) end

local function fixes()
  local parts = {}
  local t = 1702450000 + sent
  for i = 1, math.random(5) do
    parts[i] = string.format("30.%02dx120.%02dy%dz", math.random(99), math.random(99), t + i)
  end
  return table.concat(parts)
end

local competition_in = "2024%E9%BB%84%E6%B2%B3%E9%AA%91%E8%A1%8C%E9%82%80%E8%AF%B7%E8%B5%9B"
local competition_3 = "%E4%BA%B2%E5%AD%90%E9%AA%91%E8%A1%8C%E6%97%A5"
local function enrollment(word, competition, fee, app)
  local code = new_code()
  remember(app, code)
  return "/" .. word .. "?fee=" .. fee .. "&competitionname=" .. competition ..
    "&enrollname=%E5%BC%A0%E4%B8%89&enrolltelephone=13800138000&telephone2=13900139000" ..
    "&idcard=11010519900307123X&group=%E4%B8%AA%E4%BA%BA%E7%BB%84&laizi=&code=" .. code .. "&"
end

local picture_folder = "date=20240512&numnum=1&name9pic=photog001"

-- Weights are shares of the traffic; they need not add up to anything.
local mix = {
  -- catalogue lists: a database read each
  { 6, function() return "/protocolcompetitionname=&" end },
  { 3, function() return "/protocolcompetitionname3=&" end },
  { 4, function() return "/protocoltrackname" end },
  { 4, function() return "/protocolgrouplist?competitionid=" .. pick({ 1001, 1002, 1003 }) .. "&" end },
  -- the file store: pictures, listings, documents, notices
  { 3, function() return "/protocolonejpg=" end },
  { 8, function() return "/?protocoldownloadpicsmall=&" .. picture_folder .. "&smallpic=" .. picture() end },
  { 6, function() return "/?protocoldownloadpicbig=&" .. picture_folder .. "&bigpic=" .. picture() end },
  { 3, function() return "/protocolcameraman&date=20240512&numnum=1" end },
  { 4, function() return "/protocol9picname&" .. picture_folder .. "&pagenumber=" .. math.random(0, 2) end },
  { 3, function() return "/protocolgettrack&trackid=t02" end },
  { 2, function() return "/xprotocolregulation=202405121" end },
  { 2, function() return "/xprotocolcertificate=202405121100001" end },
  { 2, function() return "/mreportselect" end },
  { 3, function() return "/mreportin&pagenum=" .. math.random(0, 2) .. "&filename=2024xihu10k" end },
  -- result inquiry
  { 8, function() return "/protocolinquiry&date=20240512&numnum=1&numcode=" .. pick({ "a1017", "C2006" }) end },
  -- writes: position fixes and marathon runs
  { 18, function() return "/protocolsavelocation?locate=" .. fixes() .. "&openid=soak" .. id .. "&" end },
  { 6, function()
      return string.format("/protocolonlinemarathon?oritime=01:%02d:%02d&oriMeters=%d&openid=soak%d&",
        math.random(0, 59), math.random(0, 59), math.random(1000, 42195), id)
    end },
  -- WeChat: login, enrollments (login and a WeChat Pay order each), enrollment queries
  { 3, function() return "/protocolopenid?code=soak" .. id .. "x" .. math.random(1000) .. "&" end },
  { 2, function() return enrollment("protocolenrollin", competition_in, 10000, "in") end },
  { 0.5, function() return enrollment("protocolenrollzz", competition_in, 10000, "zz") end },
  { 0.5, function() return enrollment("protocolenroll3", competition_3, 12000, "3") end },
  { 2, function() return "/enrollinfill?code=" .. recent("in") .. "&" end },
  { 2, function() return "/enrollcheck=&pagenum=0&code=" .. recent("in") .. "&" end },
  { 1, function() return "/enrollcheck3=&pagenum=0&code=" .. recent("3") .. "&" end },
}
local total_weight = 0
for _, entry in ipairs(mix) do total_weight = total_weight + entry[1] end

function init(args)
  local rate = tonumber(args[1] or "0") or 0
  counts_dir = args[2]
  local thread_total = tonumber(args[3] or "1") or 1
  run = args[4] or "0"
  if rate > 0 then interval_ms = 1000 * thread_total / rate end
  host_header = "Host: " .. wrk.host .. ":" .. wrk.port .. "\r\n"
  math.randomseed(id * 7919 + os.time())
  next_at = now_ms()
end

-- Each call takes the next slot of this thread's schedule; a thread that fell behind
-- (the server slowed down) makes up at most a second of it, not the whole backlog.
function delay()
  if interval_ms == 0 then return 0 end
  local now = now_ms()
  if next_at < now - 1000 then next_at = now - 1000 end
  next_at = next_at + interval_ms
  local wait = next_at - now
  if wait <= 0 then return 0 end
  return math.floor(wait)
end

function request()
  sent = sent + 1
  local r = math.random() * total_weight
  local chosen = mix[#mix][2]
  for _, entry in ipairs(mix) do
    r = r - entry[1]
    if r < 0 then chosen = entry[2]; break end
  end
  return "GET " .. chosen() .. " HTTP/1.0\r\n" .. host_header .. "User-Agent: wrk\r\n\r\n"
end

local function flush()
  if not counts_dir then return end
  local file = io.open(counts_dir .. "/thread-" .. id, "w")
  if file then
    file:write(sent, " ", answered, " ", bad, "\n")
    file:close()
  end
end

local function judge(status, body)
  if status ~= 200 then return "status " .. status end
  if body:sub(1, 13) == '{"tip":"error' then return "refused" end
  if body == '{"openid":""}' then return "no openid" end
  if body == '{"pn":[]}' then return "empty listing" end
  return nil
end

function response(status, headers, body)
  answered = answered + 1
  local fault = judge(status, body)
  if fault then
    bad = bad + 1
    if #bad_seen < 4000 then bad_seen = bad_seen .. fault .. ": " .. body:sub(1, 120) .. "\n" end
  end
  local now = now_ms()
  if now - last_flush >= 1000 then
    last_flush = now
    flush()
  end
end

function done(summary, latency, requests)
  local totals = { sent = 0, answered = 0, bad = 0 }
  local seen = ""
  for _, thread in ipairs(threads) do
    totals.sent = totals.sent + thread:get("sent")
    totals.answered = totals.answered + thread:get("answered")
    totals.bad = totals.bad + thread:get("bad")
    seen = seen .. thread:get("bad_seen")
  end
  local e = summary.errors
  local line = string.format(
    "duration_s=%.1f requests=%d sent=%d answered=%d bad=%d connect=%d read=%d write=%d timeout=%d status=%d p50_ms=%.1f p99_ms=%.1f\n",
    summary.duration / 1e6, summary.requests, totals.sent, totals.answered, totals.bad,
    e.connect, e.read, e.write, e.timeout, e.status,
    latency:percentile(50) / 1000, latency:percentile(99) / 1000)
  io.write(line)
  local counts_dir = threads[1] and threads[1]:get("counts_dir")
  if counts_dir then
    local file = io.open(counts_dir .. "/totals", "w")
    file:write(line)
    file:close()
    file = io.open(counts_dir .. "/bad", "w")
    file:write(seen)
    file:close()
  end
end
