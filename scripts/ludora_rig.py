"""What the scripts that run Ludora for real share: scripts/chaos, scripts/cluster,
scripts/cluster-load, bench/soak-watch and bench/rush. Standard library only. A script in scripts/
imports it as it is; one elsewhere puts scripts/ on sys.path first.

    the local WeChat sandbox: its fixed ids, starting, paying, stopping
    the demo data: the catalogue word, an enrollment's request line, its trade number
    the opening rush: many enrollments at once from client processes, and /healthz
        watched meanwhile
    processes: starting (the server in its environment), stopping, telling whether one
        still runs
    plain HTTP/1.0 GET on a fresh connection, and a listener's /metrics
    the mariadb client
    the TOML configuration a server starts from
    the tally of checks: "ok: ...", "FAIL: ...", "  figure: ...", "N passed, M failed"

Nothing here keeps state between calls but a Tally's counts, which one thread keeps, and
a Rush's or a HealthWatch's own.

Run as a program, `ludora_rig.py sandbox-ids` prints the sandbox's ids as NAME=VALUE
lines, for the shell scripts (bench/lib.sh).
"""
import errno
import hashlib
import json
import multiprocessing
import os
import re
import resource
import select
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SANDBOX = os.path.join(TOP, "tests", "fakes", "sandbox")

# --- the WeChat sandbox ------------------------------------------------------------------

# The mini-programs' app ids by their configuration table ([wechat.app_in]...) and the
# merchant id, as config/ludora.toml has them. Their secrets are made afresh each run.
APP_IDS = {"app_in": "wx5b3e90d1c7a24f68", "app_3": "wx71d4a6e08f3c92b5",
           "app_zz": "wx0e6c2f94b81d7a35"}
MERCHANT_ID = "1590274316"


def start_sandbox(directory, wechat_fake, app_secrets, merchant_key):
    """Starts the sandbox in directory with the given secrets ({table name: secret} of
    APP_IDS) on its standard input, never on a command line; returns its base URL.
    Raises RuntimeError when it does not start."""
    lines = "".join("app %s %s\n" % (APP_IDS[name], secret)
                    for name, secret in app_secrets.items())
    lines += "merchant-key %s\n" % merchant_key
    done = subprocess.run([SANDBOX, "start", "--dir", directory, "--binary", wechat_fake,
                           "--merchant-id", MERCHANT_ID],
                          input=lines, capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise RuntimeError("the WeChat sandbox did not start: " + done.stderr.strip())
    return done.stdout.strip()


def sandbox_pay(directory, trade, timeout=30):
    """Pays trade in the sandbox in directory, which then notifies the server; returns the
    sandbox's answer. Raises RuntimeError when the sandbox refuses or does not answer."""
    done = subprocess.run([SANDBOX, "pay", "--dir", directory, "--trade", trade],
                          capture_output=True, text=True, timeout=timeout)
    if done.returncode != 0:
        raise RuntimeError("sandbox pay %s: %s" % (trade, done.stderr.strip()))
    return done.stdout.strip()


def stop_sandbox(directory):
    subprocess.run([SANDBOX, "stop", "--dir", directory], capture_output=True, timeout=30)


def sandbox_orders(log_path, run):
    """The out_trade_no of each unified order a sandbox received for a rush's run (the
    participants' openids carry the run), as often as it came."""
    return [fields.get("out_trade_no", "") for fields in
            sandbox_requests(log_path, "/pay/unifiedorder")
            if "r%sx" % run in fields.get("openid", "")]


def sandbox_requests(log_path, path):
    """The fields of each request for path ("/pay/unifiedorder", "/sns/jscode2session")
    in a sandbox's request log (DIR/requests.log): what the server sent it."""
    found = []
    with open(log_path, "rb") as log:
        for line in log:
            record = json.loads(line)
            if record.get("path") == path:
                found.append(record.get("fields") or {})
    return found


# --- the demo data -----------------------------------------------------------------------

CATALOGUE = "/protocolcompetitionname=&"
COMPETITION = "2024黄河骑行邀请赛"   # the demo list's 1001: 100 yuan
COMPETITION_3 = "亲子骑行日"          # the demo list3's 3002: 120 yuan


GROUP = "个人组"


def enrollment_target(code, word="protocolenrollin", competition=COMPETITION, fee="10000",
                      idcard=None, group=GROUP):
    """The request target of an enrollment in competition's group, with the login code
    code and the ID card idcard (18 characters). Without one, the card is made of the
    code: each code is another participant, whom one entry per ID card lets enroll."""
    if idcard is None:
        digest = int(hashlib.sha256(code.encode()).hexdigest(), 16)
        idcard = "%017dX" % (digest % 10 ** 17)
    fields = [("fee", fee), ("competitionname", urllib.parse.quote(competition)),
              ("enrollname", urllib.parse.quote("张三")), ("enrolltelephone", "13800138000"),
              ("telephone2", "13900139000"), ("idcard", idcard),
              ("group", urllib.parse.quote(group)), ("laizi", ""), ("code", code)]
    return "/" + word + "?" + "".join(k + "=" + v + "&" for k, v in fields)


def trade_number(answer):
    """The TradeNo of an enrollment answered with payment parameters, else None."""
    reply = answer.json()
    if reply and reply.get("tip") == "ok" and reply.get("paysign") and reply.get("TradeNo"):
        return reply["TradeNo"]
    return None


# --- processes ---------------------------------------------------------------------------

def start(command, output=None, errors=None, new_session=False, open_files=None,
          environment=None):
    """Starts command with nothing on its standard input and returns its Popen. output and
    errors: files its standard output and error are appended to (the same path for both
    puts them in one file; None drops them). new_session: a session of its own, so a
    Ctrl-C meant for the caller does not reach it. open_files: its descriptor limit, soft
    and hard, instead of the caller's. environment: its environment instead of the
    caller's (server_environment() for the server)."""
    opened = {}

    def sink(path):
        if path is None:
            return subprocess.DEVNULL
        if path not in opened:
            opened[path] = open(path, "ab")
        return opened[path]

    limit = None
    if open_files:
        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))
    try:
        return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=sink(output),
                                stderr=sink(errors), start_new_session=new_session,
                                preexec_fn=limit, env=environment)
    finally:
        for file in opened.values():
            file.close()


def server_environment():
    """The environment the server starts in: this process's, without glibc's per-thread
    malloc caches, as the packaged unit runs it (deploy/ludora.service says why). Tunables
    this process has are kept after the setting; glibc takes the last of repeated ones."""
    environment = dict(os.environ)
    given = environment.get("GLIBC_TUNABLES")
    environment["GLIBC_TUNABLES"] = "glibc.malloc.tcache_count=0" + (":" + given if given else "")
    return environment


def process_state(pid):
    """The state letter of pid from /proc (R, S, Z...), or None when there is none. A
    child of this process that ended is reaped first, so it reads as gone."""
    try:
        os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        pass
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def running(pid):
    return process_state(pid) not in (None, "Z")


def stop(process, seconds=30, first_signal=signal.SIGTERM):
    """Ends a process: first_signal (None: none, it is on its way out already), then up to
    seconds for it to end, then SIGKILL. process: a Popen, or the pid of any process (one
    that is a child of this one is reaped)."""
    if isinstance(process, subprocess.Popen):
        if process.poll() is not None:
            return
        if first_signal is not None:
            process.send_signal(first_signal)
        try:
            process.wait(seconds)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        return
    if first_signal is not None:
        try:
            os.kill(process, first_signal)
        except ProcessLookupError:
            return
    if wait_for(lambda: not running(process), seconds, 0.1):
        return
    try:
        os.kill(process, signal.SIGKILL)
    except ProcessLookupError:
        return
    wait_for(lambda: not running(process), 10, 0.1)


def wait_for(predicate, seconds, interval=0.2):
    """Calls predicate until it returns something true, for at most seconds; returns its
    last result."""
    deadline = time.monotonic() + seconds
    while True:
        result = predicate()
        if result or time.monotonic() >= deadline:
            return result
        time.sleep(interval)


# --- HTTP --------------------------------------------------------------------------------

class Answer:
    """What one request got: raw, every byte read (b"" when the connection was closed
    without a reply, refused or reset); error, why the request could not be sent (None
    when it was); took, its seconds; started, its start on the monotonic clock."""

    def __init__(self, raw, took=0.0, started=0.0, error=None):
        self.raw = raw
        self.took = took
        self.started = started
        self.error = error
        head, _, self.body = raw.partition(b"\r\n\r\n")
        self.head = head.decode("latin-1")

    @property
    def replied(self):
        return self.raw.startswith(b"HTTP/")

    @property
    def status(self):
        found = re.match(r"HTTP/\d\.\d (\d{3})", self.head)
        return int(found.group(1)) if found else None

    def text(self):
        return self.body.decode("utf-8", "replace")

    def json(self):
        """The body as a JSON object, or None when it is none."""
        if not self.replied:
            return None
        try:
            value = json.loads(self.text())
        except ValueError:
            return None
        return value if isinstance(value, dict) else None

    def content_length(self):
        found = re.search(r"(?im)^content-length:\s*(\d+)", self.head)
        return int(found.group(1)) if found else None


def get(port, target, timeout=30.0, host="127.0.0.1"):
    """One HTTP/1.0 GET over a fresh connection, read until the server closes it. A
    refused or reset connection counts as no reply."""
    started = time.monotonic()
    chunks = []
    error = None
    try:
        with socket.create_connection((host, port), timeout=timeout) as conn:
            conn.sendall(b"GET " + target.encode() + b" HTTP/1.0\r\n\r\n")
            while True:
                data = conn.recv(65536)
                if not data:
                    break
                chunks.append(data)
    except OSError as failure:
        if not chunks:
            error = str(failure)
    return Answer(b"".join(chunks), time.monotonic() - started, started, error)


def metrics(port, host="127.0.0.1", timeout=5.0):
    """A listener's /metrics as {"name{labels}": value}; {} when it did not answer 200."""
    answer = get(port, "/metrics", timeout=timeout, host=host)
    samples = {}
    if answer.status != 200:
        return samples
    for line in answer.text().splitlines():
        if line and not line.startswith("#"):
            name, _, value = line.rpartition(" ")
            try:
                samples[name] = float(value)
            except ValueError:
                pass
    return samples


def labelled(samples, name):
    """name's samples as (their labels as a dict, value) pairs."""
    found = []
    for key, value in samples.items():
        base, _, rest = key.partition("{")
        if base == name:
            found.append((dict(re.findall(r'(\w+)="([^"]*)"', rest)), value))
    return found


def metric_sum(samples, name, **labels):
    """The sum of name's samples whose labels include the given ones."""
    return sum(value for have, value in labelled(samples, name)
               if all(have.get(k) == v for k, v in labels.items()))


def free_port():
    """A port on 127.0.0.1 that nothing listens on now; the kernel picks it."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, seconds=10):
    """Whether 127.0.0.1:port takes a connection within seconds."""
    def takes():
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            return False
    return wait_for(takes, seconds, 0.05)


# --- the opening rush --------------------------------------------------------------------

def participant_address(index):
    """The X-Real-IP of a rush's participant number index (from 0): each one a phone of
    its own, so the per-address limits meet one request per address."""
    number = index + 1
    return "10.%d.%d.%d" % ((number >> 16) & 255, (number >> 8) & 255, number & 255)


def rush_request(index, run, competition=COMPETITION, group=GROUP, fee="10000"):
    """The request of a rush's participant number index: an HTTP/1.0 GET of an enrollment
    with a login code and an ID card of its own (both carry run, so a run's rows and
    orders can be told apart, and a later run's participants are not the earlier ones,
    whom one entry per ID card would turn away), sent from its own address through a
    trusted proxy."""
    target = enrollment_target("r%sx%d" % (run, index), competition=competition, fee=fee,
                               idcard="%06d%011dX" % (int(run, 16) % 1000000, index),
                               group=group)
    return (b"GET " + target.encode() + b" HTTP/1.0\r\nX-Real-IP: " +
            participant_address(index).encode() + b"\r\n\r\n")


def rush_kind(raw, error):
    """What one enrollment of a rush got, as (kind, TradeNo): ("ok", trade) for payment
    parameters, the tip of any other answer ("errorfull", "error"...), "no answer" for a
    connection closed without a byte, "failed: why" when the request could not be made or
    timed out, "bad answer" for anything else."""
    if error:
        return "failed: " + error, None
    if not raw:
        return "no answer", None
    reply = Answer(raw).json()
    if reply is None or not isinstance(reply.get("tip"), str):
        return "bad answer", None
    if reply["tip"] == "ok":
        if reply.get("paysign") and reply.get("TradeNo"):
            return "ok", reply["TradeNo"]
        return "bad answer", None
    return reply["tip"], None


def _rush_worker(address, requests, clients, timeout, go, answered, slot, results):
    """One client process of a rush: keeps up to clients connections open, one request
    each, until requests are done; sends back [(index, kind, trade, started, took)] and
    the CPU seconds it used."""
    go.wait()
    poller = select.epoll()
    pending = iter(requests)
    conns = {}  # fd: [socket, index, bytes still to send, started, chunks]
    done = []

    def finish(index, started, raw, error):
        kind, trade = rush_kind(raw, error)
        done.append((index, kind, trade, started, time.monotonic() - started))
        answered[slot] += 1

    def close(fd, error=None):
        conn, index, _, started, chunks = conns.pop(fd)
        poller.unregister(fd)
        conn.close()
        # Bytes that came before a reset still count as the answer.
        raw = b"".join(chunks)
        finish(index, started, raw, error if not raw else None)
        open_next()

    def open_next():
        for index, data in pending:
            conn = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            conn.setblocking(False)
            started = time.monotonic()
            code = conn.connect_ex(address)
            if code not in (0, errno.EINPROGRESS):
                conn.close()
                finish(index, started, b"", "connect: " + os.strerror(code))
                continue
            conns[conn.fileno()] = [conn, index, data, started, []]
            poller.register(conn.fileno(), select.EPOLLOUT)
            return

    for _ in range(clients):
        open_next()
    next_sweep = time.monotonic() + 1.0
    while conns:
        for fd, _ in poller.poll(0.5):
            entry = conns.get(fd)
            if entry is None:
                continue
            conn = entry[0]
            try:
                if entry[2]:
                    failed = conn.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                    if failed:
                        close(fd, "connect: " + os.strerror(failed))
                        continue
                    entry[2] = entry[2][conn.send(entry[2]):]
                    if not entry[2]:
                        poller.modify(fd, select.EPOLLIN)
                    continue
                data = conn.recv(65536)
            except BlockingIOError:
                continue
            except OSError as failure:
                close(fd, failure.strerror or str(failure))
                continue
            if data:
                entry[4].append(data)
            else:
                close(fd)
        now = time.monotonic()
        if now >= next_sweep:
            next_sweep = now + 1.0
            for fd in [fd for fd, entry in conns.items() if now - entry[3] > timeout]:
                conns[fd][4].clear()
                close(fd, "no answer in %g s" % timeout)
    poller.close()
    used = resource.getrusage(resource.RUSAGE_SELF)
    results.send((done, used.ru_utime + used.ru_stime))
    results.close()


class Rush:
    """Enrollments sent all at once from clients concurrent connections, spread over
    processes client processes (one busy Python process cannot open and read thousands of
    connections a second on its own), each with an epoll loop of raw non-blocking sockets:
    one connection per request, read until the server closes it, no retries.

        rush = Rush(port, requests, clients=200)   # requests: [(index, bytes)]
        rush.prepare(); rush.start(); ... rush.answered() ...; results = rush.wait()

    results: [(index, kind, trade, started, took)] in the order answered per process,
    kind and trade as rush_kind gives them, started on the monotonic clock (the same in
    every process). cpu_seconds: the client processes' CPU time once waited for. One
    thread drives a Rush."""

    def __init__(self, port, requests, clients, processes=2, host="127.0.0.1", timeout=30.0):
        context = multiprocessing.get_context("fork")
        processes = max(1, min(processes, clients, len(requests) or 1))
        self.go = context.Event()
        self.counts = context.Array("q", processes, lock=False)
        self.pipes = []
        self.workers = []
        self.cpu_seconds = 0.0
        for slot in range(processes):
            share = requests[slot::processes]
            their_clients = clients // processes + (1 if slot < clients % processes else 0)
            receiving, sending = context.Pipe(duplex=False)
            worker = context.Process(target=_rush_worker, daemon=True, args=(
                (host, port), share, their_clients, timeout, self.go, self.counts, slot,
                sending))
            self.pipes.append((receiving, sending))
            self.workers.append(worker)

    def prepare(self):
        """Starts the client processes, which wait for start. Done before any thread of
        the caller's starts, so that no lock is forked held."""
        if self.pipes[0][1].closed:
            return
        for worker in self.workers:
            worker.start()
        for _, sending in self.pipes:
            sending.close()

    def start(self):
        """Starts the rush (and its processes, when not prepared); returns its start on
        the monotonic clock."""
        self.prepare()
        self.started = time.monotonic()
        self.go.set()
        return self.started

    def answered(self):
        """Enrollments finished so far, answered or not."""
        return sum(self.counts)

    def wait(self):
        results = []
        for receiving, _ in self.pipes:
            try:
                done, cpu_seconds = receiving.recv()
            except EOFError:
                continue  # a client process that died: its enrollments are missing
            results.extend(done)
            self.cpu_seconds += cpu_seconds
        for worker in self.workers:
            worker.join()
        return results


def ms(seconds):
    return "%.1f ms" % (seconds * 1000)


def rush_kinds(results):
    """A rush's results' times taken, by kind of answer: {kind: [seconds]}."""
    kinds = {}
    for _, kind, _, _, took in results:
        kinds.setdefault(kind, []).append(took)
    return kinds


def rush_table(results):
    """Lines of a table: count, p50, p99 and the longest per kind of answer, ok and
    errorfull first, then the whole rush."""
    kinds = rush_kinds(results)
    every = [took for _, _, _, _, took in results]
    order = ["ok", "errorfull"] + sorted(k for k in kinds if k not in ("ok", "errorfull"))
    lines = ["%-28s %8s %10s %10s %10s" % ("answer", "count", "p50", "p99", "max")]
    for kind, took in [(k, kinds.get(k, [])) for k in order] + [("(whole rush)", every)]:
        lines.append("%-28s %8d %10s %10s %10s" % (
            kind[:28], len(took), ms(percentile(took, 0.5)) if took else "-",
            ms(percentile(took, 0.99)) if took else "-", ms(max(took)) if took else "-"))
    return lines


def full_rate(results):
    """errorfull answers a second, over the span from the first errorfull answer to the
    last: the rate at which a full group turns people away."""
    ends = sorted(started + took for _, kind, _, started, took in results if kind == "errorfull")
    if len(ends) < 2 or ends[-1] == ends[0]:
        return 0.0
    return (len(ends) - 1) / (ends[-1] - ends[0])


class HealthWatch:
    """Asks each of some listeners for /healthz every interval seconds, each from a thread
    of its own (a slow one does not hold up the others' checks), one GET at a time, until
    stopped; keeps [(port, started, took, status)], status None for no answer."""

    def __init__(self, ports, interval=0.1, timeout=5.0):
        self.interval = interval
        self.timeout = timeout
        self.samples = []
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.threads = [threading.Thread(target=self._run, args=(port,), daemon=True)
                        for port in ports]

    def _run(self, port):
        while not self.stopping.is_set():
            tick = time.monotonic()
            answer = get(port, "/healthz", timeout=self.timeout)
            with self.lock:
                self.samples.append((port, answer.started, answer.took, answer.status))
            self.stopping.wait(max(0.0, tick + self.interval - time.monotonic()))

    def start(self):
        for thread in self.threads:
            thread.start()
        return self

    def stop(self):
        self.stopping.set()
        for thread in self.threads:
            thread.join()
        with self.lock:
            return sorted(self.samples, key=lambda sample: sample[1])


def judge_health(samples, start, end, tally, say, limit, label=""):
    """Judges a HealthWatch's samples of the checks asked from start to end (each one
    that overlapped it, on the monotonic clock): says their figures, and checks that each
    was answered 200 within limit seconds. Returns the slowest."""
    during = [s for s in samples if s[1] < end and s[1] + s[2] >= start]
    took = [s[2] for s in during]
    slow = [s for s in during if s[2] > limit]
    failed = [s for s in during if s[3] != 200]
    worst = max(took or [0.0])
    say("health checks%s during the rush: %d, p50 %s, p99 %s, worst %s; not 200: %d" % (
        label, len(during), ms(percentile(took, 0.5)) if took else "-",
        ms(percentile(took, 0.99)) if took else "-", ms(worst), len(failed)))
    tally.check(during and not slow and not failed,
                "/healthz%s answered 200 within %g s all through the rush (%d asked, %d slower, "
                "%d not 200%s)" % (label, limit, len(during), len(slow), len(failed),
                                   ", e.g. status %s after %s" % (failed[0][3], ms(failed[0][2]))
                                   if failed else ""))
    return worst


# --- MariaDB -----------------------------------------------------------------------------

class SqlError(RuntimeError):
    """The mariadb client failed; complaint is what it said."""

    def __init__(self, complaint):
        super().__init__("mariadb: " + complaint)
        self.complaint = complaint


def sql(defaults_file, statement, timeout=60):
    """Runs statement with the mariadb client, its options (account, socket or port) from
    defaults_file; returns the rows, each a list of its columns' text. The statement goes
    on standard input: a list of thousands of trade numbers is longer than one argument
    may be. Raises SqlError."""
    try:
        done = subprocess.run(
            ["mariadb", "--defaults-file=" + defaults_file, "--batch", "--skip-column-names"],
            input=statement + ";\n", capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise SqlError("no answer in %d s" % timeout) from None
    if done.returncode != 0:
        raise SqlError(done.stderr.strip())
    return [line.split("\t") for line in done.stdout.split("\n")[:-1]]


def sql_text(value):
    """value as an SQL string literal."""
    return "'" + value.replace("\\", "\\\\").replace("'", "\\'") + "'"


def group_holdings(query, competition, group):
    """What one database holds of a group with places, query(statement) giving a
    statement's rows there: {"places", "taken" (-1 without a row), "rows": [(TradeNo,
    payed)] of its enrollments, "holding": their trades that still hold a place,
    "records": {TradeNo: places} of their payment records}."""
    where = "competitionname = %s AND enrollgroup = %s" % (sql_text(competition),
                                                           sql_text(group))
    row = query("SELECT places, taken FROM competition.places WHERE " + where)
    rows = [(r[0], r[1]) for r in query(
        "SELECT TradeNo, payed FROM sporters.enrolllist WHERE " + where)]
    records = {r[0]: int(r[1]) for r in query(
        "SELECT p.TradeNo, p.places FROM sporters.payment p JOIN sporters.enrolllist e "
        "USING (TradeNo) WHERE e." + where.replace(" AND ", " AND e."))}
    return {"places": int(row[0][0]) if row else 0, "taken": int(row[0][1]) if row else -1,
            "rows": rows, "holding": [t for t, payed in rows if payed != "lapsed"],
            "records": records}


# --- the configuration -------------------------------------------------------------------

def toml_value(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return str(value)
    if isinstance(value, str):
        escaped = {'"': '\\"', "\\": "\\\\", "\n": "\\n", "\t": "\\t", "\r": "\\r"}
        return '"' + "".join(
            escaped.get(ch) or ("\\u%04x" % ord(ch) if ord(ch) < 0x20 or ord(ch) == 0x7f
                                else ch)
            for ch in value) + '"'
    raise TypeError("no TOML form for %r" % (value,))


def toml(tables, header=""):
    """The text of a configuration: tables is {table: {key: value}} in the order wanted
    ("wechat.app_in" for a sub-table); header, comment lines put first."""
    lines = ["# " + line if line else "#" for line in header.splitlines()]
    for table, values in tables.items():
        lines.append("[%s]" % table)
        lines += ["%s = %s" % (key, toml_value(value)) for key, value in values.items()]
    return "\n".join(lines) + "\n"


def merged(tables, extra):
    """tables with extra's keys added to (or put over) theirs, table by table."""
    result = {table: dict(values) for table, values in tables.items()}
    for table, values in (extra or {}).items():
        result.setdefault(table, {}).update(values)
    return result


def write_private(path, text):
    """Writes text to path readable by its owner only (a configuration holds secrets),
    replacing the file in one step."""
    temporary = path + ".new"
    descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(descriptor, "w") as file:
        file.write(text)
    os.chmod(temporary, 0o600)
    os.replace(temporary, path)


def write_config(path, tables, header=""):
    write_private(path, toml(tables, header))
    return path


# --- checks ------------------------------------------------------------------------------

def figure(text):
    """A measured figure: printed, never judged."""
    print("  figure: " + text, flush=True)


class Tally:
    """Checks printed as they are made, and counted."""

    figure = staticmethod(figure)

    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, good, text):
        if good:
            self.passed += 1
            print("ok: " + text, flush=True)
        else:
            self.failed += 1
            print("FAIL: " + text, flush=True)
        return bool(good)

    def summary(self):
        return "%d passed, %d failed" % (self.passed, self.failed)


def percentile(values, share):
    """The value below which share of values lie; NaN for none."""
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def main(argv):
    if argv == ["sandbox-ids"]:
        for name, app_id in APP_IDS.items():
            print("%s=%s" % (name, app_id))
        print("merchant_id=%s" % MERCHANT_ID)
        return 0
    print("usage: ludora_rig.py sandbox-ids", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
