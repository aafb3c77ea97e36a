#!/usr/bin/env python3
"""Cuts the power under the save, at every instant that matters, on real disks.

Each configuration (a filesystem and a kind of save) runs the save probe in a
QEMU guest on Debian's own kernel, over a disk whose every write and flush
QEMU's blklogwrites driver logs. From the log this program rebuilds the disk
as a power cut would have left it: after each completion boundary (every
write and flush, in the order they completed), and after each flush with
repeatable random subsets of the writes not yet flushed, torn at 4 KiB. Each state
is mounted by a fresh guest (the filesystem replays its journal as at a
reboot), read, started on (the program's next start removes or tells of what
a save left), unmounted and fsck'd. See docs/development.md.
"""

import argparse
import concurrent.futures
import hashlib
import lzma
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1024 * 1024
DISK_BYTES = 320 * MIB
FS_BYTES = 300 * MIB  # the marks the guest writes sit past the filesystem's end
MARK_AT = 310 * MIB
BLOCK = 4096
BATCH = 24  # crash states one guest checks
RANDOM_SUBSETS = 2  # per run of writes between two flushes
OLD_LINE = b"ZQ-old-text\n"

FILESYSTEMS = ["ext4", "xfs", "btrfs"]
# kind: (old text's bytes or None for a new file, new text's letters, hard
# link (in place), state folder made before the save)
KINDS = {
    "replace": (4 * MIB, 4 * MIB + 4097, False, True),
    "new": (None, 4 * MIB, False, True),
    "in-place": (4 * MIB, 4 * MIB + 4097, True, True),
    "in-place-no-state-folder": (4 * MIB, 4 * MIB + 4097, True, False),
    "grows": (256 * 1024, 4 * MIB, True, True),
    "shrinks": (4 * MIB, 256 * 1024, True, True),
}
MKFS = {
    "ext4": lambda image: ["mkfs.ext4", "-q", "-F", image, f"{FS_BYTES // 1024}k"],
    "xfs": lambda image: ["mkfs.xfs", "-q", "-f", "-d", f"size={FS_BYTES}", image],
    "btrfs": lambda image: ["mkfs.btrfs", "-q", "-f", "-b", str(FS_BYTES), image],
}
FSCK = {
    "ext4": lambda image: ["e2fsck", "-fn", image],
    "xfs": lambda image: ["xfs_repair", "-n", "-f", image],
    "btrfs": lambda image: ["btrfs", "check", "--readonly", image],
}
MODULES = ["virtio_pci", "virtio_blk", "qemu_fw_cfg", "crc32c_generic", "ext4", "xfs", "btrfs"]

FILE = "/mnt/d/c1a0.zq"
LINK = "/mnt/d/link.zq"
STATE_HOME = "/mnt/s"

print_lock = threading.Lock()


def say(*words):
    with print_lock:
        print(*words, flush=True)


def run(command, **options):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **options)


# ---------------------------------------------------------------- the kernel


def fetch_kernel(cache, apt_root, apt_options):
    """Debian's linux-image-amd64 unpacked: (bzImage, modules folder)."""
    options = []
    if apt_root:
        # The release's own apt, run over its root from outside it.
        options = ["-o", f"Dir={apt_root}", "-o", "Dir::State::status=" + os.path.join(apt_root, "var/lib/dpkg/status")]
    for option in apt_options:
        options += ["-o", option]
    def kernel_packages(package):
        # Debian 14 on splits the kernel's package: its image and modules
        # come in linux-binary-VERSION and linux-modules-VERSION.
        depends = run(["apt-cache", *options, "depends", package], text=True).stdout
        return re.findall(r"Depends: (linux-(?:image|binary|modules)-[0-9][^\s]*)", depends)

    (package,) = kernel_packages("linux-image-amd64")[:1]
    unpacked = os.path.join(cache, package)
    if not os.path.isdir(unpacked):
        download = tempfile.mkdtemp(dir=cache)
        run(["apt-get", *options, "download", package, *kernel_packages(package)], cwd=download)
        partial = unpacked + ".partial"
        shutil.rmtree(partial, ignore_errors=True)
        for deb in os.listdir(download):
            run(["dpkg-deb", "-x", os.path.join(download, deb), partial])
        shutil.rmtree(download)
        modules = find_modules(partial)
        run(["/sbin/depmod", "-b", os.path.dirname(os.path.dirname(os.path.dirname(modules))) if "/usr/lib/" in modules
             else partial, os.path.basename(modules)])
        os.rename(partial, unpacked)
    modules = find_modules(unpacked)
    version = os.path.basename(modules)
    for image in (os.path.join(unpacked, "boot", "vmlinuz-" + version), os.path.join(modules, "vmlinuz")):
        if os.path.exists(image):
            return image, modules
    raise Failure(f"no vmlinuz-{version} in {unpacked}")


def find_modules(root):
    for folder in ("lib/modules", "usr/lib/modules"):
        path = os.path.join(root, folder)
        if os.path.isdir(path) and os.listdir(path):
            return os.path.join(path, os.listdir(path)[0])
    raise Failure(f"no kernel modules in {root}")


def module_order(modules):
    """The .ko files of MODULES and what they need, each after its needs."""
    depends = {}
    with open(os.path.join(modules, "modules.dep")) as dep:
        for line in dep:
            name, _, needs = line.partition(":")
            depends[name] = needs.split()
    by_name = {os.path.basename(path).split(".ko")[0].replace("-", "_"): path for path in depends}
    order = []

    def add(path):
        for need in reversed(depends[path]):
            add(need)
        if path not in order:
            order.append(path)

    for name in MODULES:
        if name in by_name:
            add(by_name[name])
    return order


# ---------------------------------------------------------------- the initramfs


def newc(entries):
    """A cpio archive (newc) of (name, mode, data) entries."""
    out = bytearray()
    for number, (name, mode, data) in enumerate(entries + [("TRAILER!!!", 0, b"")], start=1):
        encoded = name.encode() + b"\0"
        fields = [number, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(encoded), 0]
        out += b"070701" + b"".join(b"%08X" % field for field in fields) + encoded
        out += b"\0" * (-len(out) % 4) + data
        out += b"\0" * (-len(out) % 4)
    return bytes(out)


def libraries(binary):
    found = []
    for line in run(["ldd", binary], text=True).stdout.splitlines():
        match = re.search(r"(/\S+) \(0x", line)
        if match:
            found.append(match.group(1))
    return found


def make_initramfs(probe, modules, path):
    entries = {}

    def add_dir(name):
        parts = name.strip("/").split("/")
        for i in range(1, len(parts) + 1):
            entries.setdefault("/".join(parts[:i]), (0o40755, b""))

    def add_file(name, source, mode=0o100755):
        name = name.strip("/")
        add_dir(os.path.dirname(name))
        with open(source, "rb") as data:
            entries[name] = (mode, data.read())

    add_file("init", os.path.join(HERE, "init"))
    add_file("bin/busybox", shutil.which("busybox"))
    order = module_order(modules)
    names = []
    for ko in order:
        # busybox's insmod loads no compressed module (Debian 13 on compresses them).
        name = os.path.basename(ko)
        with open(os.path.join(modules, ko), "rb") as data:
            body = data.read()
        if name.endswith(".xz"):
            body = lzma.decompress(body)
        elif name.endswith(".zst"):
            body = run(["zstd", "-dc", os.path.join(modules, ko)]).stdout
        name = name.split(".ko")[0] + ".ko"
        entries["modules/" + name] = (0o100644, body)
        names.append(name)
    add_dir("modules")
    entries["modules/order"] = (0o100644, "".join(name + "\n" for name in names).encode())
    plugin = "/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqoffscreen.so"
    add_file("bin/zq_save_probe", probe)
    add_file("qt/plugins/platforms/libqoffscreen.so", plugin)
    for library in set(libraries(probe) + libraries(plugin)):
        add_file(library, os.path.realpath(library))
    for folder in ("proc", "sys", "dev", "mnt", "tmp"):
        add_dir(folder)
    data = newc([(name, mode, body) for name, (mode, body) in sorted(entries.items())])
    with open(path + ".partial", "wb") as out:
        out.write(data)
    os.rename(path + ".partial", path)


# ---------------------------------------------------------------- the guest


class Guest:
    def __init__(self, kernel, initramfs, slots, timeout):
        self.kernel = kernel
        self.initramfs = initramfs
        self.slots = slots
        self.timeout = timeout

    def boot(self, work, name, job, disks):
        """Runs job (a shell script) with disks (QEMU -blockdev/-device
        argument pairs); the guest's console lines that start "zq: "."""
        job_path = os.path.join(work, name + ".job")
        console = os.path.join(work, name + ".console")
        with open(job_path, "w") as out:
            out.write(job)
        command = [
            "qemu-system-x86_64", "-accel", "tcg", "-machine", "pc", "-cpu", "max", "-m", "1024", "-smp", "1",
            "-nodefaults", "-no-reboot", "-display", "none", "-serial", "file:" + console,
            "-kernel", self.kernel, "-initrd", self.initramfs,
            "-append", "console=ttyS0 quiet loglevel=4 panic=-1 rdinit=/init",
            "-fw_cfg", "name=opt/zq/job,file=" + job_path,
        ]
        for arguments in disks:
            command += arguments
        with self.slots:
            started = time.monotonic()
            process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            try:
                output, _ = process.communicate(timeout=self.timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                output, _ = process.communicate()
                raise Failure(f"the guest {name} did not finish within {self.timeout} s; its console is {console}")
            seconds = time.monotonic() - started
        with open(console, errors="replace") as text:
            lines = text.read().splitlines()
        if process.returncode != 0:
            raise Failure(f"QEMU failed ({process.returncode}): {output.decode(errors='replace').strip()}")
        mine = [line[4:] for line in lines if line.startswith("zq: ")]
        if not any(line.startswith("job-exit ") for line in mine):
            raise Failure(f"the guest {name} stopped before its job ended; its console is {console}:\n"
                          + "\n".join(lines[-30:]))
        for line in mine:
            if line.startswith("failed "):
                raise Failure(f"the guest {name}: {line}; its console is {console}")
        return mine, lines, seconds


class Failure(Exception):
    pass


def raw_disk(node, image):
    return ["-blockdev", f"driver=raw,node-name={node},file.driver=file,file.filename={image}",
            "-device", f"virtio-blk-pci,drive={node}"]


def logged_disk(image, log):
    return ["-blockdev", f"driver=file,node-name=image,filename={image}",
            "-blockdev", f"driver=file,node-name=log,filename={log}",
            "-blockdev", "driver=blklogwrites,node-name=logged,file=image,log=log,log-sector-size=512",
            "-device", "virtio-blk-pci,drive=logged,write-cache=on"]


# HOME holds the state folder: the program makes one only inside the home.
GUEST_ENV = ("export QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=/qt/plugins LANG=C.UTF-8 HOME=/mnt "
             "XDG_RUNTIME_DIR=/run/user ASAN_OPTIONS=detect_leaks=0 FONTCONFIG_FILE=/dev/null\n"
             "mkdir -p -m 700 /run/user\n")


def mark(text):
    # A block past the filesystem's end, written and flushed: where it sits in
    # the log is the moment the guest reached that line.
    return (f"printf '%-4096s' '{text}' | dd of=/dev/vda bs=4096 seek={MARK_AT // 4096} conv=fsync 2>/dev/null"
            f" || echo 'zq: failed mark {text}'\n")


def setup_and_save_job(filesystem, kind):
    old, new, linked, state_folder = KINDS[kind]
    job = GUEST_ENV + f"mount -t {filesystem} /dev/vda /mnt || echo 'zq: failed mount'\nmkdir -p /mnt/d {STATE_HOME}\n"
    if old is not None:
        job += f"yes ZQ-old-text | head -c {old} > {FILE}\n"
    if linked:
        job += f"ln {FILE} {LINK}\n"
    if state_folder:
        job += f"mkdir -m 700 {STATE_HOME}/zq-file-creator\n"
    # Made durable by fsync, as any program's save does, not by a whole
    # commit: the save then runs in the same transaction as the file's making,
    # as a save does soon after another one.
    synced = f"{FILE} /mnt/d {STATE_HOME} /mnt" if old is not None else f"/mnt/d {STATE_HOME} /mnt"
    job += f"sync {synced} || echo 'zq: failed fsync'\n" + mark("ZQ-SET-UP")
    job += f"XDG_STATE_HOME={STATE_HOME} zq_save_probe {FILE} {new} > /tmp/said 2> /tmp/errors; echo \"zq: probe $? $(cat /tmp/said)\"\n"
    job += mark("ZQ-SAVED")
    # What the save left unflushed is flushed by the unmount (a filesystem's
    # own commit), which the states after the mark cover too.
    job += "umount /mnt\n"
    return job


def check_job(filesystem, count):
    job = GUEST_ENV + """
list() {
    find /mnt -path /mnt/lost+found -prune -o -type f -print | sort | while read -r f; do
        echo "zq: $1 $2 $(stat -c '%s %h' "$f") $(md5sum < "$f" | cut -c1-32) $f"
    done
}
"""
    for i in range(count):
        device = "/dev/vd" + chr(ord("a") + i)
        job += f"""
if mount -t {filesystem} {device} /mnt 2> /tmp/mount; then
    list {i} before
    for r in {STATE_HOME}/zq-file-creator/*; do
        [ -f "$r" ] && sed "s|^|zq: {i} record $r |" "$r"
    done
    # Without a record the start reads the folder's list and nothing else;
    # a record still being written has a hidden name.
    if ls -A {STATE_HOME}/zq-file-creator 2>/dev/null | grep -q .; then
        XDG_STATE_HOME={STATE_HOME} zq_save_probe --start > /tmp/start 2> /tmp/start-errors
        echo "zq: {i} start-exit $? $(cat /tmp/start-errors)"
        sed 's/^/zq: {i} notice /' /tmp/start
        list {i} after
    fi
    umount /mnt || echo "zq: {i} umount-failed"
else
    echo "zq: {i} mount-failed $(cat /tmp/mount)"
fi
"""
    return job


# ---------------------------------------------------------------- the log


def read_log(path):
    """The entries of a dm-log-writes log: (flags, byte offset, bytes,
    offset of the data in the log)."""
    entries = []
    with open(path, "rb") as log:
        magic, version, _count, sector_size = struct.unpack("<QQQI", log.read(28))
        if magic != 0x6A736677736872 or version != 1:
            raise Failure(f"{path} is no write log")
        position = sector_size
        size = os.path.getsize(path)
        # The count in the header is rewritten only at flushes: read to the end.
        while position + 32 <= size:
            log.seek(position)
            sector, sectors, flags, _ = struct.unpack("<QQQQ", log.read(32))
            if sector == 0 and sectors == 0 and flags == 0:
                break
            data_at = position + sector_size
            length = sectors * sector_size if not flags & 4 else 0
            entries.append((flags, sector * sector_size, sectors * sector_size, data_at))
            position = data_at + length
    return entries, sector_size


def mark_index(entries, log_path, text):
    with open(log_path, "rb") as log:
        for index, (flags, offset, length, data_at) in enumerate(entries):
            if offset == MARK_AT and not flags & 5:
                log.seek(data_at)
                if log.read(len(text)) == text.encode():
                    return index
    raise Failure(f"no mark {text} in the log")


def crash_states(entries, set_up, saved, draw):
    """Each state: (name, after_saved, the writes applied: (entry, pieces or
    None for all of it))."""
    states = []
    writes = []  # every write since the set-up, so far
    flushed = 0  # how many of them a flush has made durable
    run_start = 0
    rng = random.Random(draw)

    def subsets(after_saved):
        pending = writes[flushed:]
        if not pending:
            return
        for n in range(RANDOM_SUBSETS):
            chosen = []
            for entry in pending:
                if rng.random() < 0.5:
                    continue
                length = entries[entry][2]
                blocks = max(1, length // BLOCK)
                if blocks > 1 and rng.random() < 0.5:
                    pieces = sorted(rng.sample(range(blocks), rng.randint(1, blocks - 1)))
                    chosen.append((entry, pieces))
                else:
                    chosen.append((entry, None))
            states.append((f"flush after entry {run_start} + {len(chosen)} of the {len(pending)} writes since, "
                           f"torn at 4 KiB (draw {draw}, subset {n})",
                           after_saved, [(e, None) for e in writes[:flushed]] + chosen))

    states.append(("just before the save (the set-up flushed)", False, []))
    for index in range(set_up + 1, len(entries)):
        flags, offset, length, _ = entries[index]
        if index == saved:
            continue
        if flags & 1:  # flush: the run of writes before it ends
            subsets(index > saved)
            flushed = len(writes)
            run_start = index
        elif offset < FS_BYTES and length > 0:
            writes.append(index)
        else:
            continue
        states.append((f"completion boundary after entry {index} of {len(entries)}"
                       + (" (a flush)" if flags & 1 else ""), index > saved, [(e, None) for e in writes]))
    subsets(True)
    # A flush changes no block, and a subset may equal a boundary: each disk
    # is checked once, as strictly as its strictest state asks.
    distinct = {}
    for name, after_saved, applied in states:
        key = tuple((entry, tuple(pieces) if pieces else None) for entry, pieces in applied)
        if key in distinct:
            first_name, first_after, _ = distinct[key]
            distinct[key] = (first_name, first_after or after_saved, applied)
        else:
            distinct[key] = (name, after_saved, applied)
    return list(distinct.values())


def build_image(base, entries, log_path, applied, target):
    run(["cp", "--sparse=always", base, target])
    with open(log_path, "rb") as log, open(target, "r+b") as image:
        for entry, pieces in applied:
            _, offset, length, data_at = entries[entry]
            spans = [(0, length)] if pieces is None else [(p * BLOCK, min(BLOCK, length - p * BLOCK)) for p in pieces]
            for start, size in spans:
                log.seek(data_at + start)
                image.seek(offset + start)
                image.write(log.read(size))


# ---------------------------------------------------------------- judging


def describe(md5, size, old, new):
    if md5 is None:
        return "nothing (no such file)"
    if old and md5 == old[0]:
        return "the old text whole"
    if md5 == new[0]:
        return "the new text whole"
    if size == 0:
        return "0 bytes (empty)"
    return f"{size} bytes, neither text whole"


def judge(kind, state, lines, fsck, old, new):
    """What is wrong with one crash state, or []."""
    _, after_saved, _ = state
    linked = KINDS[kind][2]
    before, after, records, notices = {}, {}, [], []
    problems = []
    for line in lines:
        word, _, rest = line.partition(" ")
        if word in ("before", "after"):
            size, links, md5, path = rest.split(" ", 3)
            (before if word == "before" else after)[path] = (int(size), int(links), md5)
        elif word == "record":
            records.append(rest)
        elif word == "notice":
            notices.append(rest)
        elif word == "mount-failed":
            return [f"the guest could not mount it: {rest}"]
        elif word == "umount-failed":
            problems.append("the guest could not unmount it")
        elif word == "start-exit" and not rest.startswith("0"):
            problems.append(f"the start's probe failed ({rest})")

    if not any(line.startswith("start-exit") for line in lines):
        after = before

    def held(listing, path):
        size, _, md5 = listing.get(path, (None, None, None))
        return md5, size

    md5, size = held(before, FILE)
    holds = describe(md5, size, old, new)
    whole = md5 == new[0] or (old is not None and md5 == old[0])
    if after_saved and md5 != new[0]:
        problems.append(f"the save had said it saved, but the file holds {holds}")
    elif not whole and not (old is None and md5 is None):
        copies = [line.split("copy=", 1)[1] for line in records if " copy=" in line]
        if not any(held(before, copy)[0] == old[0] for copy in copies if old):
            problems.append(f"the file holds {holds}, and no record names a whole copy of the old text")
    if linked and FILE in before and before.get(LINK, (0, 0, ""))[2] != md5:
        problems.append("its second name holds another text than the first")
    told = set()
    for notice in notices:
        copy = re.search(r'Its old text is kept in "([^"]*)"', notice)
        copy = copy.group(1) if copy else None
        if after_saved:
            problems.append(f"the save had said it saved, but the next start tells: {notice}")
        elif copy is None or held(after, copy)[0] != (old or (None,))[0]:
            problems.append(f"the next start tells of a copy that does not hold the old text whole: {notice}")
        elif old is not None and md5 == old[0]:
            problems.append(f"the file holds the old text whole, but the next start tells: {notice}")
        if copy:
            told.add(copy)
    for path, (size, _, md5_left) in after.items():
        if path in (FILE, LINK) or path in told:
            continue
        problems.append(f"after the next start, {path} ({describe(md5_left, size, old, new)}) is left, "
                        "which it neither removed nor told of")
    if fsck:
        problems.append("fsck: " + fsck)
    if problems:
        problems.append(f"(the file held {holds}; left before the start: "
                        + ", ".join(f"{p} ({s} bytes)" for p, (s, _, _) in sorted(before.items())) + ")")
    return problems


# ---------------------------------------------------------------- a configuration


def expected_texts(probe, kind):
    old_bytes, new_units, _, _ = KINDS[kind]
    old = None
    if old_bytes is not None:
        data = (OLD_LINE * (old_bytes // len(OLD_LINE) + 1))[:old_bytes]
        old = (hashlib.md5(data).hexdigest(), old_bytes)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "c1a0.zq")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=folder, XDG_STATE_HOME=folder, XDG_RUNTIME_DIR=folder,
                   ASAN_OPTIONS="detect_leaks=0")
        run([probe, path, str(new_units)], env=env)
        with open(path, "rb") as data:
            body = data.read()
    return old, (hashlib.md5(body).hexdigest(), len(body))


def run_configuration(guest, probe, work_root, filesystem, kind, draw, keep):
    name = f"{filesystem}/{kind}"
    work = tempfile.mkdtemp(prefix=f"{filesystem}-{kind}-", dir=work_root)
    started = time.monotonic()
    try:
        old, new = expected_texts(probe, kind)
        base = os.path.join(work, "disk.img")
        log = os.path.join(work, "writes.log")
        with open(base, "wb") as disk:
            disk.truncate(DISK_BYTES)
        run(MKFS[filesystem](base))
        open(log, "wb").close()
        pristine = os.path.join(work, "pristine.img")
        run(["cp", "--sparse=always", base, pristine])
        lines, _, boot_seconds = guest.boot(work, "save", setup_and_save_job(filesystem, kind), [logged_disk(base, log)])
        boots = [boot_seconds]
        said = next((line for line in lines if line.startswith("probe ")), "probe ? (nothing)")
        if not said.startswith("probe 0 "):
            raise Failure(f"the save in the guest failed: {said}")
        os.unlink(base)
        entries, _ = read_log(log)
        set_up = mark_index(entries, log, "ZQ-SET-UP")
        saved = mark_index(entries, log, "ZQ-SAVED")
        # The disk as the set-up left it: the base every state starts from.
        build_image(pristine, entries, log, [(e, None) for e in range(set_up)
                                              if not entries[e][0] & 5 and entries[e][1] < FS_BYTES], base)
        os.unlink(pristine)
        states = crash_states(entries, set_up, saved, draw)
        failures = []
        for first in range(0, len(states), BATCH):
            batch = states[first:first + BATCH]
            images = []
            for i, state in enumerate(batch):
                image = os.path.join(work, f"state-{first + i}.img")
                build_image(base, entries, log, state[2], image)
                images.append(image)
            try:
                lines, _, boot_seconds = guest.boot(work, f"check-{first}", check_job(filesystem, len(batch)),
                                                    [raw_disk(f"s{i}", image) for i, image in enumerate(images)])
                boots.append(boot_seconds)
                for i, (state, image) in enumerate(zip(batch, images)):
                    checked = subprocess.run(FSCK[filesystem](image), stdout=subprocess.PIPE,
                                             stderr=subprocess.STDOUT, text=True)
                    fsck = "" if checked.returncode == 0 else checked.stdout.strip().splitlines()[-1:]
                    mine = [line.split(" ", 1)[1] for line in lines if line.split(" ", 1)[0] == str(i)]
                    for problem in judge(kind, state, mine, fsck and " / ".join(fsck), old, new):
                        failures.append(f"FAIL {name}, crash state {first + i} ({state[0]}): {problem}")
            finally:
                if not keep:
                    for image in images:
                        os.unlink(image)
        seconds = time.monotonic() - started
        said += " (guests: " + " + ".join(f"{b:.0f}" for b in boots) + " s)"
        return name, len(states), failures, seconds, said
    except (Failure, subprocess.CalledProcessError) as error:
        detail = error.output.decode(errors="replace") if isinstance(error, subprocess.CalledProcessError) else ""
        return name, 0, [f"FAIL {name}: {error} {detail}".strip()], time.monotonic() - started, ""
    finally:
        if not keep:
            shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--probe", required=True, help="the zq_save_probe to run in the guest")
    parser.add_argument("--cache", default=os.path.join(os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")),
                                                        "zq-file-creator", "power-cut"))
    parser.add_argument("--apt-root", help="a Debian root whose apt gives the kernel (default: this machine's)")
    parser.add_argument("--apt-option", action="append", default=[], metavar="OPTION",
                        help="an apt option (-o) for the kernel's download, e.g. another release's sources")
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2), help="guests at once")
    parser.add_argument("--draw", type=int, default=28, help="which repeatable draw of unflushed writes")
    parser.add_argument("--keep", action="store_true", help="keep the disk images and logs (they are large)")
    parser.add_argument("--work", default=None, help="where the disks go (default: a folder in TMPDIR)")
    parser.add_argument("configurations", nargs="*", help="FS/KIND, FS or KIND; default: every one")
    arguments = parser.parse_args()

    # The filesystems' tools live in sbin, which an ordinary user's PATH lacks.
    os.environ["PATH"] += os.pathsep + os.pathsep.join(("/usr/sbin", "/sbin"))
    missing = [tool for tool in ("qemu-system-x86_64", "busybox", "mkfs.xfs", "mkfs.btrfs", "dpkg-deb")
               if not shutil.which(tool)]
    if missing:
        print(f"SKIPPED: the power-cut test needs {', '.join(missing)}")
        return 77
    chosen = []
    for filesystem in FILESYSTEMS:
        for kind in KINDS:
            if not arguments.configurations or any(
                    c in (filesystem, kind, f"{filesystem}/{kind}") for c in arguments.configurations):
                chosen.append((filesystem, kind))
    if not chosen:
        parser.error("no such configuration")
    os.makedirs(arguments.cache, exist_ok=True)
    started = time.monotonic()
    kernel, modules = fetch_kernel(arguments.cache, arguments.apt_root, arguments.apt_option)
    work_root = tempfile.mkdtemp(prefix="zq-power-cut-", dir=arguments.work)
    initramfs = os.path.join(work_root, "initramfs.cpio")
    make_initramfs(arguments.probe, modules, initramfs)
    say(f"power cut: Linux {os.path.basename(modules)}, {len(chosen)} configurations, {arguments.jobs} guests at once")
    guest = Guest(kernel, initramfs, threading.Semaphore(arguments.jobs), timeout=600)
    failed = 0
    total = 0
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(chosen)) as pool:
            futures = [pool.submit(run_configuration, guest, arguments.probe, work_root, filesystem, kind,
                                   arguments.draw, arguments.keep) for filesystem, kind in chosen]
            for future in concurrent.futures.as_completed(futures):
                name, count, failures, seconds, said = future.result()
                total += count
                failed += bool(failures)
                for failure in failures:
                    say(failure)
                say(f"{'FAILED' if failures else 'passed'} {name}: {count} crash states, {seconds:.0f} s"
                    + (f", {len(failures)} problems" if failures else "") + f"; {said}")
    finally:
        if not arguments.keep:
            shutil.rmtree(work_root, ignore_errors=True)
    say(f"power cut: {total} crash states in {len(chosen)} configurations, {failed} failed, "
        f"{time.monotonic() - started:.0f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
