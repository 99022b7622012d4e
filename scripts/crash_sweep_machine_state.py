"""What a simulated machine holds that a later run of the installer can see, as one digest.

Two machines with the same digest give the same second run, so the crash sweep checks one of
them and counts the others with it. The digest covers the drives (every entry's kind, mode,
link target and bytes), the registry as its records leave it, attributes and access lists (by
the entry they belong to now), services, mutexes, pending exit codes and every other file of the
machine root that the simulated Windows reads back. It leaves out only the records the machine
writes for its observers and never reads (the process table's ended processes, transcripts of
tools, message boxes, restart requests, debug output) and the counting of changes itself.

Each run draws new GUIDs and process ids and stamps its log lines with the time: two machines
whose GUIDs and process ids differ only in value, one for one across the whole machine, are the
same machine. A GUID is renamed by where it first appears, in an order that does not depend on
GUID values, so a machine that refers to one folder by two different GUIDs, or to two folders by
one, never matches a machine that is consistent. Each copy of a machine gives its entries new
file indexes, so an index that names an entry on the drives counts as that entry's place.
"""
import ctypes
import hashlib
import os
import re
import stat

# The machine's records for observers, and the counting of changes: no later run reads them.
NOT_READ_BACK = {
    "processes.txt",  # a record counts only while its process runs, and the run has ended
    "system-tool-runs.txt", "debug-output.txt", "restart-requests.txt", "message-boxes.txt",
    "shell-open.txt", "tripwire-findings.txt",
    "change-points.txt", "change-points.log", "unflushed-data.txt", "registry-flushed.txt",
}
# Files this large, and files that are not 8-bit text, are compared by their bytes alone: the
# values a run draws are written into small text files and the registry.
TEXT_LIMIT = 256 * 1024

GUID = re.compile(rb"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")
# Process and thread ids and process start times the installer writes: its log lines' prefix,
# the recovery journal's owner, the crash record.
PROCESS_ID = re.compile(rb"(?<=pid=)\d+(?=\])|(?<=process=)\d+|(?<=process_start=)\d+|"
                        rb"(?<=process_id=)\d+|(?<=thread_id=)\d+")
# Where the crash record says the fault was: the process's image is loaded at a random address.
CRASH_ADDRESS = re.compile(rb"(?<=exception_address=)[0-9A-Fa-f]+")
FILE_INDEX = re.compile(rb"(?<![0-9])[0-9]{6,20}(?![0-9])")
DRAWN = re.compile(b"(?P<guid>" + GUID.pattern + b")|(?P<pid>" + PROCESS_ID.pattern + b")")
LOG_TIME = re.compile(rb"\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (?=pid=)")
# The one value of each shared store that every write renews.
STAMP = re.compile(rb"^; stamp [0-9a-f]+\n", re.M)


class _Timestamp(ctypes.Structure):
    _fields_ = [("sec", ctypes.c_int64), ("nsec", ctypes.c_uint32), ("reserved", ctypes.c_int32)]


class _Statx(ctypes.Structure):
    _fields_ = [("mask", ctypes.c_uint32), ("blksize", ctypes.c_uint32), ("attributes", ctypes.c_uint64),
                ("nlink", ctypes.c_uint32), ("uid", ctypes.c_uint32), ("gid", ctypes.c_uint32),
                ("mode", ctypes.c_uint16), ("spare0", ctypes.c_uint16), ("ino", ctypes.c_uint64),
                ("size", ctypes.c_uint64), ("blocks", ctypes.c_uint64), ("attributes_mask", ctypes.c_uint64),
                ("atime", _Timestamp), ("btime", _Timestamp), ("ctime", _Timestamp), ("mtime", _Timestamp),
                ("rdev_major", ctypes.c_uint32), ("rdev_minor", ctypes.c_uint32),
                ("dev_major", ctypes.c_uint32), ("dev_minor", ctypes.c_uint32), ("spare", ctypes.c_uint64 * 14)]


_libc = ctypes.CDLL(None, use_errno=True)
_AT_FDCWD, _AT_SYMLINK_NOFOLLOW, _STATX_BASIC_AND_BIRTH = -100, 0x100, 0xfff


def identity(path):
    """The key the simulated machine files attributes and access lists under: device, inode and
    birth time, as "<device>:<inode>:<seconds>.<nanoseconds>"."""
    st = _Statx()
    if _libc.statx(_AT_FDCWD, os.fsencode(path), _AT_SYMLINK_NOFOLLOW, _STATX_BASIC_AND_BIRTH,
                   ctypes.byref(st)) != 0:
        return None
    born = (st.btime.sec, st.btime.nsec) if st.mask & 0x800 else (0, 0)
    return "%d:%d:%d.%09d" % ((st.dev_major << 32) | st.dev_minor, st.ino, born[0], born[1])


# Records the machine keys by its entries' identities, which a copy of the machine does not share.
IDENTITY_RECORDS = ("attributes.txt", "acls.txt")


def entry_identities(root):
    """{identity: path below drives/} of every entry on the machine's drives."""
    drives = os.path.join(root, "drives")
    found = {}
    for folder, dirs, files in os.walk(drives):
        for name in dirs + files:
            path = os.path.join(folder, name)
            key = identity(path)
            if key:
                found[key] = os.path.relpath(path, drives)
    return found


def carry_identity_records(copy_root, source_identities):
    """A copy's entries are new files to the host, which the source's attribute and access-list
    records do not name: each record is keyed again by the copy's entry at the same place."""
    drives = os.path.join(copy_root, "drives")
    for name in IDENTITY_RECORDS:
        path = os.path.join(copy_root, name)
        if not os.path.exists(path):
            continue
        with open(path, "rb") as data:
            lines = data.read().split(b"\n")
        for index, line in enumerate(lines):
            key, _, rest = line.partition(b" ")
            where = None if line.startswith(b";") else source_identities.get(key.decode("ascii", "replace"))
            copied = where and identity(os.path.join(drives, where))
            if copied:
                lines[index] = copied.encode() + b" " + rest
        with open(path + ".carried", "wb") as out:
            out.write(b"\n".join(lines))
        os.replace(path + ".carried", path)


def file_index(key):
    """The index GetFileInformationByHandle gives the entry of an identity, as the machine makes
    it from the inode and birth time."""
    _, inode, born = key.split(":")
    seconds, nanoseconds = born.split(".")
    return (int(inode) ^ (int(seconds) << 40) ^ (int(nanoseconds) << 20)) & (2 ** 64 - 1)


def _by_entry(facts, identities):
    """The facts with every file index of an entry on the drives (the recovery journal proves its
    roots by them) written as that entry's place: a copy of a machine gives every entry a new
    one. A number that is no entry's index stays as it is."""
    indexes = {str(file_index(key)).encode(): where for key, where in identities.items()}

    def entry(match):
        where = indexes.get(match.group(0))
        return match.group(0) if where is None else b"<file index of " + where + b">"

    return [FILE_INDEX.sub(entry, fact) for fact in facts]


def _file_facts(path, known):
    info = os.lstat(path)
    mode = "%o" % stat.S_IMODE(info.st_mode)
    if (info.st_dev, info.st_ino) in known.inodes:
        # Still the prepared machine's own file: nothing wrote it.
        return "file %s shared %d" % (mode, info.st_ino), None
    with open(path, "rb") as data:
        content = data.read(TEXT_LIMIT + 1)
        if len(content) <= TEXT_LIMIT and b"\0" not in content:
            return "file %s" % mode, content
        content += data.read()
    # The installer copies itself and its packages: comparing bytes is faster than hashing them.
    for label, known_content in known.by_size.get(len(content), []):
        if content == known_content:
            return "file %s same as %s" % (mode, label), None
    return "file %s %d bytes %s" % (mode, len(content), hashlib.sha256(content).hexdigest()), None


class KnownFiles:
    """Files of the prepared machine that its copies link to or copy whole: their inodes, and
    their bytes by size."""

    def __init__(self, paths=()):
        self.inodes, self.by_size = set(), {}
        for path in paths:
            info = os.lstat(path)
            self.inodes.add((info.st_dev, info.st_ino))
            with open(path, "rb") as data:
                self.by_size.setdefault(info.st_size, []).append((os.path.basename(path), data.read()))


def _drive_facts(root, known, facts, identities):
    drives = os.path.join(root, "drives")
    for folder, dirs, files in os.walk(drives):
        for name in dirs + files:
            path = os.path.join(folder, name)
            where = os.path.relpath(path, drives).encode("utf-8", "surrogateescape")
            key = identity(path)
            if key:
                identities[key] = where
            if os.path.islink(path):
                target = os.readlink(path).replace(root, "<machine>")
                facts.append(b"link " + where + b" " + target.encode("utf-8", "surrogateescape"))
                if name in dirs:
                    dirs.remove(name)
            elif os.path.isdir(path):
                facts.append(b"folder " + where + b" %o" % stat.S_IMODE(os.lstat(path).st_mode))
            else:
                header, content = _file_facts(path, known)
                facts.append(b"file " + where + b" " + header.encode())
                if content is not None:
                    # Line by line, so that a value drawn is told apart by the line it is on.
                    lines = content.split(b"\n")
                    facts.append(b"text " + where + b" %d lines" % len(lines))
                    facts += [b"line %d " % number + where + b": " + line for number, line in enumerate(lines)]


def _keyed_facts(text, kind, identities, facts):
    """attributes.txt and acls.txt: each line's entry by where it is now; lines of entries that
    are gone apply to nothing. The note at a line's end only says where the entry was."""
    for line in text.splitlines():
        if not line or line.startswith(b";"):
            continue
        key, _, rest = line.partition(b" ")
        where = identities.get(key.decode("ascii", "replace"))
        if where is None:
            continue
        facts.append(kind + b" " + where + b" " + rest.split(b" ", 1)[0])


def resolved_registry(text):
    """registry.txt read as the machine reads it: the registry written whole, then every change's
    records applied in order (a key, a value, "name"=- for a deleted value, [-key] for a deleted
    tree). Gives ({key in lower case: {value name in lower case: (name, data)}}, the hive lines).
    Key ids only tie a process's handles to its keys and are left out."""
    keys, hives, current = {}, [], None
    lines = iter(text.decode("utf-8", "surrogateescape").splitlines())
    for line in lines:
        while line.endswith("\\") and "=hex" in line:
            line = line[:-1] + next(lines, "").strip()
        line = line.strip()
        if line.startswith("; hive "):
            hives.append(line)
        if not line or line.startswith(";") or line.startswith("Windows Registry Editor"):
            continue
        if line.startswith("[-") and line.endswith("]"):
            gone = line[2:-1].lower()
            for key in [k for k in keys if k == gone or k.startswith(gone + "\\")]:
                del keys[key]
            current = None
        elif line.startswith("[") and line.endswith("]"):
            current = keys.setdefault(line[1:-1].lower(), {})
        elif current is not None:
            name, _, data = line.partition("=") if line.startswith("@") else _split_value(line)
            if data == "-":
                current.pop(name.lower(), None)
            else:
                current[name.lower()] = (name, _readable(data))
    return keys, hives


def registry_text(text):
    """The registry as it now is, one key header and its values a line each: what a run that
    reads registry.txt sees, not the history of changes a killed process left appended."""
    keys, _ = resolved_registry(text)
    lines = []
    for key, values in keys.items():
        lines.append("[" + key + "]")
        lines.extend(name + "=" + data for name, data in values.values())
    return "\n".join(lines)


def _registry_facts(text, facts):
    keys, hives = resolved_registry(text)
    for hive in sorted(hives):
        facts.append(hive.encode("utf-8", "surrogateescape"))
    for key, values in keys.items():
        facts.append(("key " + key).encode("utf-8", "surrogateescape"))
        for name, data in values.values():
            facts.append(("value " + key + " " + name + "=" + data).encode("utf-8", "surrogateescape"))


def _split_value(line):
    """'"name"=data' into its name (escapes kept) and data."""
    at = 1
    while at < len(line) and line[at] != '"':
        at += 2 if line[at] == "\\" else 1
    return line[:at + 1], "=", line[at + 2:]


def _readable(data):
    """Strings stored as hex (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ written as bytes) as their text,
    so that the GUIDs and process ids inside them are seen."""
    kind, _, hex_bytes = data.partition(":")
    if kind in ("hex(1)", "hex(2)", "hex(7)") and hex_bytes:
        try:
            return kind + ":" + bytes.fromhex(hex_bytes.replace(",", "")).decode("utf-16-le")
        except ValueError:
            return data
    return data


def _root_facts(root, identities, facts):
    for folder, dirs, files in os.walk(root):
        if folder == root:
            dirs[:] = [d for d in dirs if d != "drives"]
        for name in files:
            path = os.path.join(folder, name)
            where = os.path.relpath(path, root)
            if where in NOT_READ_BACK:
                continue
            with open(path, "rb") as data:
                text = STAMP.sub(b"", data.read())
            if where == "registry.txt":
                _registry_facts(text, facts)
            elif where in ("attributes.txt", "acls.txt"):
                _keyed_facts(text, b"acl" if where == "acls.txt" else b"attributes", identities, facts)
            elif where == "machine.ini":
                facts.append(b"machine.ini " + re.sub(rb"(?m)^change_points *=.*\n", b"", text))
            elif os.path.dirname(where) == "mutexes":
                # An owner that died leaves the mutex abandoned: that it is held counts, not by whom.
                facts.append(b"mutex " + name.encode() + b" " + re.sub(rb"^held .*", b"held", text))
            elif os.path.dirname(where) == "exit-codes":
                facts.append(b"exit code left " + text)
            else:
                facts.append(where.encode("utf-8", "surrogateescape") + b" " + text)


def _tokens(fact):
    """The fact cut into its literal text and the run-drawn values in it: [text, (kind, value,
    case), text, ...], with log times and crash addresses already left out."""
    fact = CRASH_ADDRESS.sub(b"<address>", LOG_TIME.sub(b"[", fact))
    pieces, at = [], 0
    for match in DRAWN.finditer(fact):
        value = match.group(0)
        case = b"U" if value.upper() == value else b"L" if value.lower() == value else b"M"
        pieces += [fact[at:match.start()], (match.lastgroup, value.lower(), case)]
        at = match.end()
    return pieces + [fact[at:]]


def _spelled(pieces, name):
    return b"".join(p if isinstance(p, bytes) else b"<%s%s%s>" % (p[0].encode(), name(p), p[2])
                    for p in pieces)


def _renamed(facts):
    """The facts with every GUID and process id replaced by a name that does not depend on its
    value: values are ordered by the facts they appear in (each written with that value marked
    and the others masked), so two machines that differ only in the values drawn name them alike.
    Values that even this cannot tell apart are ordered by value: at worst two equal machines
    then look different, and both are checked."""
    cut = [_tokens(fact) for fact in facts]
    contexts = {}
    for pieces in cut:
        values = {p[:2] for p in pieces if not isinstance(p, bytes)}
        for value in values:
            contexts.setdefault(value, []).append(
                _spelled(pieces, lambda p, value=value: b"@" if p[:2] == value else b"#"))
    order = sorted(contexts, key=lambda v: (v[0], sorted(contexts[v]), v[1]))
    names = {value: b"%d" % index for index, value in enumerate(order)}
    return sorted(_spelled(pieces, lambda p: names[p[:2]]) for pieces in cut)


def machine_digest(root, known=KnownFiles()):
    """The digest of everything a later run can see in the machine at root."""
    facts, identities = [], {}
    _drive_facts(root, known, facts, identities)
    _root_facts(root, identities, facts)
    digest = hashlib.sha256()
    for fact in _renamed(_by_entry(facts, identities)):
        digest.update(len(fact).to_bytes(8, "little") + fact)
    return digest.hexdigest()


def own_and_enclosing(path):
    """The path and each folder holding it that a run made under a GUID of its own: a name of such
    a folder covers its content (a kept old tree that a recovery notice names may hold a temporary
    file of the run it ended). Folders without a GUID (C:\\ProgramData) name nothing this way."""
    parts = path.split("\\")
    return [path] + ["\\".join(parts[:n]) for n in range(len(parts) - 1, 1, -1)
                     if GUID.search(parts[n - 1].encode("utf-8", "surrogateescape"))]
