#!/usr/bin/env python3
"""Stand-in for the back-office server, for tests only.

Serves HTTPS on 127.0.0.1 with a test CA made at start, prints its port as the first line on stdout, then reads
control commands as JSON lines on stdin and answers each with one JSON line on stdout. It exits when stdin closes.

Control commands ("op"):
  add_code       {"code": "ABCD2345"}                     a code that enrols once
  respond        {"path", "method"?, "count"?, "status"?, "code"?, "body"?, "json"?, "location"?,
                  "delay_ms"?, "body_size"?, "server_time"?}
                 scripted answers for the next `count` requests to `path` (default 1, -1 for ever); without a
                 status the request is only delayed and then handled normally
  enroll_answer  {"status"?, "set"?, "drop"?, "genesis"?: "upper"|"wrong", "count"?}  alters enrolment answers
  skew           {"ms": N}                                 the server's clock runs N ms ahead of the real one
  register_status {"register_id"?, "status": "active"|"revoked"|"retired"|"suspended"}  (default: last enrolled)
  update_offer   {"version", "notes"?, "package", "signature"}  what the update check offers from now on: a package
                 file served at /v1/updates/packages/<n>, and its minisign signature file; {"version": null}
                 offers nothing again (204)
  registers      {}                                        the enrolled registers
  requests       {}                                        every request seen so far, in order
  clear          {}                                        forgets the requests seen and the scripted answers
                                                           (and the misbehaviour switches)

Sync (push, pull, heartbeat):
  pull_pages     {"pages": {cursor: answer}, "snapshots"?: {...}}  pull answers by request cursor, for every register
                 (a cursor without a page gets an empty last page); "$tenant" in a page stands for the asking
                 register's tenant; the snapshots go with every page asked with snapshots=1
The last enrolled register's, unless "register_id" is given:
  journal        {"envelopes"?: false}                    the events held (in seq order), the size of every push
                 batch received, the events received again, the heartbeat bodies and the pulls (since, snapshots)
  report_status  {"status": text|null}                    the register_status that push and heartbeat answers carry
Misbehaviour:
  refuse         {"on": bool}                             connections are closed as soon as they are accepted
  respond        ... {"hang_up": true}                    the request is handled (a push batch stored), then the
                 connection is closed without an answer
  respond        ... {"trickle_ms": N}                    the answer's body goes out one byte every N ms, too slowly
                 to finish yet never slowly enough to count as stalled
  ack_less       {"by": N, "count"?: -1}                  push answers acknowledge N fewer events than are held
  forget         {"count": N}                             the server loses its last N events
"""
import argparse
import base64
import binascii
import datetime
import hashlib
import http.server
import json
import os
import re
import ssl
import sys
import tempfile
import threading
import time
import urllib.parse
import uuid
import zlib

from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID
import ipaddress

TIMESTAMP_WINDOW_MS = 5 * 60 * 1000
SIGNED_HEADERS = ("x-register-id", "x-tenant-id", "x-timestamp", "x-signature", "x-app-version")
ENROLL_MEMBERS = ["app_version", "code", "fingerprint", "name", "os", "public_key"]
FINGERPRINT_MEMBERS = {"machine_uid", "board", "disk", "cpu", "mac"}


# ---------------------------------------------------------------- certificates

def _name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def make_ca(cn):
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder()
            .subject_name(_name(cn)).issuer_name(_name(cn))
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=7))
            .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
            .add_extension(x509.KeyUsage(digital_signature=False, content_commitment=False, key_encipherment=False,
                                         data_encipherment=False, key_agreement=False, key_cert_sign=True,
                                         crl_sign=True, encipher_only=False, decipher_only=False), critical=True)
            .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
            .sign(key, hashes.SHA256()))
    return key, cert


def make_server_cert(ca_key, ca_cert, names):
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder()
            .subject_name(_name("fake back office")).issuer_name(ca_cert.subject)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=7))
            .add_extension(x509.SubjectAlternativeName(names), critical=False)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
            .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
            .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()), critical=False)
            .sign(ca_key, hashes.SHA256()))
    return key, cert


def tls_context(mode, ca_out, work_dir):
    """The CA written to ca_out is the one the till is told to trust; `mode` decides whether the server's
    certificate actually chains to it and names 127.0.0.1."""
    trusted_key, trusted_cert = make_ca("Quillabrook test CA")
    good_names = [x509.IPAddress(ipaddress.ip_address("127.0.0.1")), x509.DNSName("localhost")]
    if mode == "good":
        key, cert = make_server_cert(trusted_key, trusted_cert, good_names)
    elif mode == "wrong-host":
        key, cert = make_server_cert(trusted_key, trusted_cert, [x509.DNSName("wrong-host.invalid")])
    elif mode == "untrusted-ca":
        other_key, other_cert = make_ca("Untrusted test CA")
        key, cert = make_server_cert(other_key, other_cert, good_names)
    else:
        raise SystemExit(f"unknown TLS mode {mode}")
    with open(ca_out, "wb") as f:
        f.write(trusted_cert.public_bytes(serialization.Encoding.PEM))
    cert_path = os.path.join(work_dir, "server.pem")
    key_path = os.path.join(work_dir, "server.key")
    with open(cert_path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(key_path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert_path, key_path)
    return ctx


# ---------------------------------------------------------------- state

def rfc3339(ms):
    t = datetime.datetime.fromtimestamp(ms / 1000, datetime.timezone.utc)
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + f"{int(ms) % 1000:03d}Z"


class Problem(Exception):
    def __init__(self, status, code, **extra):
        super().__init__(code)
        self.status, self.code, self.extra = status, code, extra


class State:
    def __init__(self, genesis_label, codes):
        self.lock = threading.Lock()
        self.genesis_label = genesis_label
        self.codes = {c: False for c in codes}  # code -> used
        self.registers = {}  # register_id -> dict
        self.last_register = None
        self.rules = []
        self.enroll_answers = []
        self.skew_ms = 0
        self.requests = []
        self.server_key = ed25519.Ed25519PrivateKey.generate()
        self.journals = {}  # register_id -> what sync exchanged with it
        self.refusing = False
        self.ack_less = []
        self.pull_pages = {}  # cursor -> answer, for every register
        self.pull_snapshots = None
        self.update_offer = None
        self.packages = []  # package files, served by their index
        self.port = 0

    def now_ms(self):
        return int(time.time() * 1000) + self.skew_ms

    def take_rule(self, method, path):
        with self.lock:
            for rule in self.rules:
                if rule["path"] == path and rule.get("method", method) == method and rule["count"] != 0:
                    if rule["count"] > 0:
                        rule["count"] -= 1
                    return dict(rule)
        return None

    def take_enroll_answer(self):
        with self.lock:
            for answer in self.enroll_answers:
                if answer["count"] != 0:
                    if answer["count"] > 0:
                        answer["count"] -= 1
                    return answer
        return {}


def genesis_hash(label, tenant_id, register_id, public_key_b64):
    return hashlib.sha256(f"{label}|{tenant_id}|{register_id}|{public_key_b64}".encode()).hexdigest()


def strict_json(raw):
    def no_duplicates(pairs):
        names = [k for k, _ in pairs]
        if len(names) != len(set(names)):
            raise ValueError("duplicated member")
        return dict(pairs)
    return json.loads(raw.decode("utf-8"), object_pairs_hook=no_duplicates)


def b64_exact(text, size):
    try:
        raw = base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError):
        return None
    return raw if len(raw) == size and base64.b64encode(raw).decode() == text else None


# ---------------------------------------------------------------- routes

def object_body(req, code):
    """The body as a JSON object and its member names in the order they came; anything else is refused."""
    try:
        pairs = json.loads(req.body.decode("utf-8"), object_pairs_hook=lambda p: p)
        body = strict_json(req.body)
    except (ValueError, UnicodeDecodeError):
        raise Problem(400, code)
    if not isinstance(body, dict):
        raise Problem(400, code)
    return [k for k, _ in pairs], body


def enroll(state, req):
    if req.header("content-type") != "application/json" or any(req.header(h) is not None for h in SIGNED_HEADERS):
        raise Problem(400, "ENROLLMENT_REQUEST_INVALID")
    names, body = object_body(req, "ENROLLMENT_REQUEST_INVALID")
    # Members must arrive sorted by name and complete.
    if names != ENROLL_MEMBERS:
        raise Problem(400, "ENROLLMENT_REQUEST_INVALID")
    fingerprint = body["fingerprint"]
    if (not all(isinstance(body[k], str) for k in ("app_version", "code", "name", "os", "public_key"))
            or not isinstance(fingerprint, dict) or set(fingerprint) != FINGERPRINT_MEMBERS
            or not all(v is None or isinstance(v, str) for v in fingerprint.values())):
        raise Problem(400, "ENROLLMENT_REQUEST_INVALID")
    public_key = b64_exact(body["public_key"], 32)
    if public_key is None:
        raise Problem(400, "ENROLLMENT_REQUEST_INVALID")
    ed25519.Ed25519PublicKey.from_public_bytes(public_key)

    with state.lock:
        if state.codes.get(body["code"]) is not False:
            raise Problem(400, "ENROLLMENT_CODE_INVALID")
        state.codes[body["code"]] = True
        number = len(state.registers) + 1
        register = {
            "tenant_id": "tenant-" + uuid.uuid4().hex[:12],
            "store_id": "store-" + uuid.uuid4().hex[:12],
            "register_id": str(uuid.uuid4()),
            "ticket_prefix": f"C{number:02d}",
            "name": body["name"],
            "public_key": body["public_key"],
            "app_version": body["app_version"],
            "os": body["os"],
            "fingerprint": fingerprint,
            "status": "active",
        }
        state.registers[register["register_id"]] = register
        state.last_register = register["register_id"]

    answer = {
        "tenant_id": register["tenant_id"],
        "store_id": register["store_id"],
        "register_id": register["register_id"],
        "ticket_prefix": register["ticket_prefix"],
        "genesis_hash": genesis_hash(state.genesis_label, register["tenant_id"], register["register_id"],
                                     register["public_key"]),
        "server_keys": [{"key_id": "server-1", "public_key": base64.b64encode(
            state.server_key.public_key().public_bytes(serialization.Encoding.Raw,
                                                       serialization.PublicFormat.Raw)).decode()}],
        "server_time": rfc3339(state.now_ms()),
    }
    change = state.take_enroll_answer()
    if change.get("genesis") == "upper":
        answer["genesis_hash"] = answer["genesis_hash"].upper()
    elif change.get("genesis") == "wrong":
        answer["genesis_hash"] = hashlib.sha256(b"another register").hexdigest()
    answer.update(change.get("set", {}))
    for member in change.get("drop", []):
        answer.pop(member, None)
    return change.get("status", 201), answer


def echo(state, req):
    """Signed test route: answers what it verified."""
    return 200, {
        "register_id": req.register["register_id"],
        "method": req.method,
        "path": req.path,
        "body_sha256": hashlib.sha256(req.body).hexdigest(),
        "body": req.body.decode("utf-8", "replace"),
        "server_time": rfc3339(state.now_ms()),
    }


# ---------------------------------------------------------------- program updates

UPDATE_TARGET = "linux-x86_64"
PACKAGE_PREFIX = "/v1/updates/packages/"


def update_check(state, req):
    query = urllib.parse.parse_qs(req.target.split("?", 1)[1] if "?" in req.target else "", strict_parsing=False)
    if query.get("target") != [UPDATE_TARGET] or len(query.get("current", [])) != 1:
        raise Problem(400, "UPDATE_REQUEST_INVALID")
    with state.lock:
        offer = dict(state.update_offer) if state.update_offer else None
    if offer is None:
        return 204, b""
    return 200, offer


def update_package(state, req):
    try:
        index = int(req.path[len(PACKAGE_PREFIX):])
        with state.lock:
            path = state.packages[index]
        with open(path, "rb") as f:
            return 200, f.read()
    except (ValueError, IndexError, OSError):
        raise Problem(404, "NOT_FOUND")


def set_update_offer(state, command):
    """Called with the state's lock held."""
    if command.get("version") is None:
        state.update_offer = None
        return
    with open(command["signature"], "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    state.packages.append(command["package"])
    state.update_offer = {
        "version": command["version"],
        "notes": command.get("notes"),
        "url": f"https://127.0.0.1:{state.port}{PACKAGE_PREFIX}{len(state.packages) - 1}",
        "signature": signature,
    }


# ---------------------------------------------------------------- sync: push, pull and heartbeat

ENVELOPE_MEMBERS = {"device_time", "event_id", "hash", "payload", "prev_hash", "register_id", "schema_version", "seq",
                    "signature", "store_id", "tenant_id", "type", "user_id"}
HEARTBEAT_MEMBERS = ["app_version", "current_user_id", "device_time", "fingerprint", "hardware", "last_sync_at",
                     "open_cash_session_id", "os", "pending_ops", "training_mode"]


def journal_of(state, register_id):
    """Called with the state's lock held."""
    return state.journals.setdefault(register_id, {"events": [], "batches": [], "resent": 0, "heartbeats": [],
                                                   "pulls": [], "reported_status": None})


def canonical(value):
    """The journal's canonical text: members sorted by UTF-16 code units, no blanks, integers only."""
    if isinstance(value, dict):
        items = sorted(value.items(), key=lambda kv: kv[0].encode("utf-16-be"))
        return "{" + ",".join(json.dumps(k, ensure_ascii=False) + ":" + canonical(v) for k, v in items) + "}"
    if isinstance(value, list):
        return "[" + ",".join(canonical(v) for v in value) + "]"
    if isinstance(value, bool) or value is None or isinstance(value, str):
        return json.dumps(value, ensure_ascii=False)
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float) and value.is_integer():
        return str(int(value))
    raise ValueError("number that is not an integer")


def check_envelope(register, envelope):
    """The envelope is the register's, its hash covers its canonical text after prev_hash, and the register's key
    signed that hash."""
    if not isinstance(envelope, dict) or set(envelope) != ENVELOPE_MEMBERS:
        raise Problem(400, "SYNC_BATCH_INVALID")
    if envelope["register_id"] != register["register_id"] or envelope["tenant_id"] != register["tenant_id"]:
        raise Problem(400, "SYNC_REGISTER_MISMATCH")
    seq, prev_hash = envelope["seq"], envelope["prev_hash"]
    if not isinstance(seq, int) or isinstance(seq, bool) or seq < 1 or not isinstance(prev_hash, str):
        raise Problem(400, "SYNC_BATCH_INVALID")
    unsealed = {k: v for k, v in envelope.items() if k not in ("hash", "signature")}
    try:
        digest = hashlib.sha256((prev_hash + canonical(unsealed)).encode("utf-8")).digest()
    except ValueError:
        raise Problem(400, "SYNC_BATCH_INVALID")
    signature = b64_exact(envelope["signature"], 64) if isinstance(envelope["signature"], str) else None
    if envelope["hash"] != digest.hex() or signature is None:
        raise Problem(400, "SYNC_BATCH_INVALID")
    key = ed25519.Ed25519PublicKey.from_public_bytes(base64.b64decode(register["public_key"]))
    try:
        key.verify(signature, digest)
    except InvalidSignature:
        raise Problem(400, "SYNC_BATCH_INVALID")


def take_ack_less(state):
    """Called with the state's lock held."""
    for rule in state.ack_less:
        if rule["count"] != 0:
            if rule["count"] > 0:
                rule["count"] -= 1
            return rule["by"]
    return 0


def push(state, req):
    register = req.register
    if req.header("content-encoding") != "gzip":
        raise Problem(400, "SYNC_BATCH_INVALID")
    names, body = object_body(req, "SYNC_BATCH_INVALID")
    if (names != ["register_id", "app_version", "events"] or not isinstance(body["events"], list)
            or not isinstance(body["app_version"], str)):
        raise Problem(400, "SYNC_BATCH_INVALID")
    if body["register_id"] != register["register_id"]:
        raise Problem(400, "SYNC_REGISTER_MISMATCH")
    events = body["events"]
    for envelope in events:
        check_envelope(register, envelope)

    genesis = genesis_hash(state.genesis_label, register["tenant_id"], register["register_id"], register["public_key"])
    with state.lock:
        journal = journal_of(state, register["register_id"])
        journal["batches"].append(len(events))
        held = journal["events"]
        gap = False
        for envelope in events:
            seq = envelope["seq"]
            if seq <= len(held):
                # Sent again (an answer the till never got): the same event, or a forked chain.
                if held[seq - 1]["hash"] != envelope["hash"]:
                    raise Problem(409, "SYNC_BATCH_INVALID")
                journal["resent"] += 1
                continue
            if seq != len(held) + 1:
                gap = True
                break
            if envelope["prev_hash"] != (held[-1]["hash"] if held else genesis):
                raise Problem(409, "SYNC_BATCH_INVALID")
            held.append(envelope)
        answer = {"acked_seq": len(held), "server_time": rfc3339(state.now_ms())}
        less = take_ack_less(state)
        if less:
            answer["acked_seq"] = max(0, len(held) - less)
        elif gap:
            answer["expected_seq"] = len(held) + 1
        if journal["reported_status"] is not None:
            answer["register_status"] = journal["reported_status"]
    return 200, answer


def with_tenant(value, tenant_id):
    if value == "$tenant":
        return tenant_id
    if isinstance(value, dict):
        return {k: with_tenant(v, tenant_id) for k, v in value.items()}
    if isinstance(value, list):
        return [with_tenant(v, tenant_id) for v in value]
    return value


def pull(state, req):
    # Form decoding, as many servers read a query: a "+" the till left as it stands would arrive as a blank.
    query = urllib.parse.parse_qsl(req.target.split("?", 1)[1] if "?" in req.target else "", keep_blank_values=True)
    names = [k for k, _ in query]
    params = dict(query)
    if names != ["since", "snapshots"] or params["snapshots"] not in ("0", "1"):
        raise Problem(400, "SYNC_PULL_INVALID")
    since, snapshots = params["since"], params["snapshots"]
    tenant_id = req.register["tenant_id"]
    with state.lock:
        journal = journal_of(state, req.register["register_id"])
        journal["pulls"].append({"since": since, "snapshots": snapshots})
        page = state.pull_pages.get(since, {"changes": {}, "cursor": since, "has_more": False})
        page = with_tenant(json.loads(json.dumps(page)), tenant_id)
        if isinstance(page, dict):
            if snapshots == "1" and state.pull_snapshots is not None:
                page["snapshots"] = with_tenant(json.loads(json.dumps(state.pull_snapshots)), tenant_id)
            page.setdefault("server_time", rfc3339(state.now_ms()))
    return 200, page


def sorted_compact(raw):
    """Whether the JSON text is compact with every object's members in byte order."""
    def ordered(pairs):
        names = [k.encode() for k, _ in pairs]
        if names != sorted(names) or len(set(names)) != len(names):
            raise ValueError("members out of order")
        return dict(pairs)
    try:
        value = json.loads(raw.decode("utf-8"), object_pairs_hook=ordered)
    except (ValueError, UnicodeDecodeError):
        return None
    compact = json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()
    return value if compact == raw else None


def heartbeat(state, req):
    if req.header("content-encoding") is not None:
        raise Problem(400, "HEARTBEAT_INVALID")
    body = sorted_compact(req.body)
    if not isinstance(body, dict) or list(body) != HEARTBEAT_MEMBERS:
        raise Problem(400, "HEARTBEAT_INVALID")
    fingerprint = body["fingerprint"]
    if (not isinstance(fingerprint, dict) or set(fingerprint) != FINGERPRINT_MEMBERS
            or not isinstance(body["hardware"], dict) or not isinstance(body["training_mode"], bool)
            or not isinstance(body["pending_ops"], int)):
        raise Problem(400, "HEARTBEAT_INVALID")
    with state.lock:
        journal = journal_of(state, req.register["register_id"])
        journal["heartbeats"].append(body)
        answer = {"server_time": rfc3339(state.now_ms())}
        if journal["reported_status"] is not None:
            answer["register_status"] = journal["reported_status"]
    return 200, answer


def sync_control(state, op, command):
    """The sync ops of the control channel; called with the state's lock held. None: not a sync op."""
    if op == "refuse":
        state.refusing = bool(command["on"])
        return {"ok": True}
    if op == "ack_less":
        state.ack_less.append({"by": int(command["by"]), "count": int(command.get("count", -1))})
        return {"ok": True}
    if op == "pull_pages":
        state.pull_pages = command.get("pages") or {}
        state.pull_snapshots = command.get("snapshots")
        return {"ok": True}
    if op not in ("journal", "report_status", "forget"):
        return None
    register_id = command.get("register_id") or state.last_register
    if register_id not in state.registers:
        return {"ok": False, "error": "unknown register"}
    journal = journal_of(state, register_id)
    if op == "journal":
        out = {k: v for k, v in journal.items() if k != "reported_status"}
        out["held"] = len(journal["events"])
        if not command.get("envelopes", True):
            out.pop("events")
        return {"ok": True, **json.loads(json.dumps(out))}
    if op == "report_status":
        journal["reported_status"] = command.get("status")
    elif op == "forget":
        del journal["events"][max(0, len(journal["events"]) - int(command["count"])):]
    return {"ok": True}


def route_for(method, path):
    if method == "GET" and path.startswith(PACKAGE_PREFIX):
        return update_package, False
    return ROUTES.get((method, path))


# (method, path without query) -> (handler, signed).
ROUTES = {
    ("POST", "/v1/devices/enroll"): (enroll, False),
    ("GET", "/v1/test/echo"): (echo, True),
    ("POST", "/v1/test/echo"): (echo, True),
    ("GET", "/v1/devices/updates"): (update_check, True),
    ("POST", "/v1/sync/push"): (push, True),
    ("GET", "/v1/sync/pull"): (pull, True),
    ("POST", "/v1/devices/heartbeat"): (heartbeat, True),
}


def verify_signed(state, req):
    values = {h: req.header(h) for h in SIGNED_HEADERS}
    if any(not v for v in values.values()):
        raise Problem(401, "REGISTER_SIGNATURE_INVALID")
    with state.lock:
        register = state.registers.get(values["x-register-id"])
        register = dict(register) if register else None
    if register is None or register["tenant_id"] != values["x-tenant-id"]:
        raise Problem(401, "REGISTER_UNKNOWN")
    if not re.fullmatch(r"-?(0|[1-9][0-9]*)", values["x-timestamp"]):
        raise Problem(401, "REGISTER_SIGNATURE_INVALID")

    encoding = req.header("content-encoding")
    body = req.raw_body
    if req.method == "GET" and body:
        raise Problem(400, "REQUEST_BODY_INVALID")
    if encoding == "gzip":
        try:
            d = zlib.decompressobj(16 + zlib.MAX_WBITS)
            body = d.decompress(body) + d.flush()
            if not d.eof or d.unused_data:
                raise zlib.error("not one gzip member")
        except zlib.error:
            raise Problem(400, "REQUEST_BODY_INVALID")
    elif encoding is not None:
        raise Problem(415, "REQUEST_BODY_INVALID")

    signature = b64_exact(values["x-signature"], 64)
    text = "\n".join([req.method, req.target, hashlib.sha256(body).hexdigest(), values["x-timestamp"]])
    try:
        if signature is None:
            raise InvalidSignature()
        key = ed25519.Ed25519PublicKey.from_public_bytes(base64.b64decode(register["public_key"]))
        key.verify(signature, text.encode("utf-8"))
    except InvalidSignature:
        raise Problem(401, "REGISTER_SIGNATURE_INVALID")

    now = state.now_ms()
    if abs(now - int(values["x-timestamp"])) > TIMESTAMP_WINDOW_MS:
        raise Problem(401, "REGISTER_CLOCK_SKEW", server_time=rfc3339(now))
    refusals = {"revoked": "REGISTER_REVOKED", "retired": "REGISTER_RETIRED", "suspended": "REGISTER_SUSPENDED"}
    if register["status"] in refusals:
        raise Problem(403, refusals[register["status"]])
    req.register = register
    req.body = body


# ---------------------------------------------------------------- HTTP

class Request:
    def __init__(self, method, target, headers, raw_body):
        self.method, self.target, self.raw_body, self.body = method, target, raw_body, raw_body
        self.path = target.split("?", 1)[0]
        self.headers = headers  # [(lower-case name, value)] in arrival order
        self.register = None

    def header(self, name):
        for k, v in self.headers:
            if k == name:
                return v
        return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in two writes; without this the body waits for the till's delayed ACK.
    disable_nagle_algorithm = True
    server_version = "fake-back-office"
    sys_version = ""

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def handle_any(self):
        state = self.server.state
        length = int(self.headers.get("content-length") or 0)
        raw = self.rfile.read(length) if length else b""
        if state.refusing:
            # A connection kept open from before is dropped as well.
            self.close_connection = True
            return
        req = Request(self.command, self.path, [(k.lower(), v) for k, v in self.headers.items()], raw)
        entry = {"method": req.method, "target": req.target, "headers": req.headers,
                 "body_b64": base64.b64encode(raw).decode()}
        with state.lock:
            state.requests.append(entry)
        self.trickle_ms = 0
        status, body, extra_headers = self.answer(state, req)
        entry["status"] = status
        if status is None:
            # Handled, but the till never hears of it.
            self.close_connection = True
            return
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        for k, v in extra_headers:
            self.send_header(k, v)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        if not self.trickle_ms:
            self.wfile.write(data)
            return
        for i in range(len(data)):
            self.wfile.write(data[i:i + 1])
            time.sleep(self.trickle_ms / 1000)

    def answer(self, state, req):
        rule = state.take_rule(req.method, req.path)
        if rule:
            time.sleep(rule.get("delay_ms", 0) / 1000)
            self.trickle_ms = rule.get("trickle_ms", 0)
            if "status" in rule:
                return scripted(state, rule)
        route = route_for(req.method, req.path)
        if route is None:
            return 404, {"code": "NOT_FOUND"}, []
        handler, signed = route
        try:
            if signed:
                verify_signed(state, req)
            status, body = handler(state, req)
            if rule and rule.get("hang_up"):
                return None, None, []
            return status, body, []
        except Problem as p:
            return p.status, {"code": p.code, **p.extra}, []


def scripted(state, rule):
    headers = [("location", rule["location"])] if "location" in rule else []
    if "body_size" in rule:
        return rule["status"], b"x" * rule["body_size"], headers
    if "body" in rule:
        return rule["status"], rule["body"].encode(), headers
    if "json" in rule:
        return rule["status"], rule["json"], headers
    problem = {"code": rule["code"]} if "code" in rule else {}
    if rule.get("server_time") == "now":
        problem["server_time"] = rfc3339(state.now_ms())
    elif "server_time" in rule:
        problem["server_time"] = rule["server_time"]
    return rule["status"], problem, headers


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def verify_request(self, request, client_address):
        return not self.state.refusing

    def handle_error(self, request, client_address):
        # A client that gave up (time-out tests) or refused the certificate is no error of the server.
        if isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError, TimeoutError)):
            return
        super().handle_error(request, client_address)


# ---------------------------------------------------------------- control

def control(state, command):
    op = command.get("op")
    with state.lock:
        if (reply := sync_control(state, op, command)) is not None:
            return reply
        if op == "add_code":
            state.codes[command["code"]] = False
        elif op == "respond":
            rule = dict(command)
            rule.pop("op")
            rule.setdefault("count", 1)
            state.rules.append(rule)
        elif op == "enroll_answer":
            change = dict(command)
            change.pop("op")
            change.setdefault("count", 1)
            state.enroll_answers.append(change)
        elif op == "skew":
            state.skew_ms = int(command["ms"])
        elif op == "register_status":
            register_id = command.get("register_id") or state.last_register
            if register_id not in state.registers:
                return {"ok": False, "error": "unknown register"}
            state.registers[register_id]["status"] = command["status"]
        elif op == "update_offer":
            set_update_offer(state, command)
        elif op == "registers":
            return {"ok": True, "registers": list(state.registers.values())}
        elif op == "requests":
            return {"ok": True, "requests": list(state.requests)}
        elif op == "clear":
            state.requests.clear()
            state.rules.clear()
            state.enroll_answers.clear()
            state.ack_less.clear()
            state.refusing = False
        else:
            return {"ok": False, "error": f"unknown op {op!r}"}
    return {"ok": True}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ca-out", required=True, help="where to write the CA certificate the till should trust")
    parser.add_argument("--genesis-label", default="quillabrook-genesis-v1")
    parser.add_argument("--code", action="append", default=[], help="an enrolment code (repeatable)")
    parser.add_argument("--tls", choices=["good", "wrong-host", "untrusted-ca"], default="good")
    args = parser.parse_args()

    state = State(args.genesis_label, args.code)
    with tempfile.TemporaryDirectory() as work_dir:
        ctx = tls_context(args.tls, args.ca_out, work_dir)
        server = Server(("127.0.0.1", 0), Handler)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
        server.state = state
        state.port = server.server_address[1]
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
        print(server.server_address[1], flush=True)
        for line in sys.stdin:
            line = line.strip()
            if not line:
                continue
            try:
                reply = control(state, json.loads(line))
            except (ValueError, KeyError, TypeError) as e:
                reply = {"ok": False, "error": str(e)}
            print(json.dumps(reply), flush=True)
        server.shutdown()


if __name__ == "__main__":
    main()
