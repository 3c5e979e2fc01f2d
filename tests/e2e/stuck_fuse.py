#!/usr/bin/env python3
"""A FUSE file system that stops answering, as a share's client whose server died.

    stuck_fuse.py SOURCE MOUNT STUCK READY

Mounts at MOUNT (root only: it speaks to /dev/fuse itself, no library) a
read-only copy of the ordinary files of the folder SOURCE, and takes every
read of the file named STUCK without ever answering it, nor the interrupt
the kernel sends when the reader is killed: the reading thread waits in the
kernel, as under a FUSE client that took a dead server's request, and so
does its process's end. Writes READY once mounted; on SIGTERM it ends, and
the kernel then fails the calls left (the caller unmounts MOUNT with
umount -l).
"""
import ctypes
import os
import signal
import stat
import struct
import sys

OPCODES = {1: "LOOKUP", 2: "FORGET", 3: "GETATTR", 14: "OPEN", 15: "READ", 17: "STATFS",
           18: "RELEASE", 22: "GETXATTR", 25: "FLUSH", 26: "INIT", 27: "OPENDIR",
           28: "READDIR", 29: "RELEASEDIR", 34: "ACCESS", 36: "INTERRUPT", 42: "BATCH_FORGET"}
NO_REPLY = {"FORGET", "BATCH_FORGET", "INTERRUPT"}
ROOT = 1


def attr(ino, size, mode):
    # fuse_attr: ino size blocks atime mtime ctime, their nanoseconds, mode
    # nlink uid gid rdev blksize flags
    return struct.pack("<QQQQQQIIIIIIIIII", ino, size, (size + 511) // 512, 0, 0, 0, 0, 0, 0,
                       mode, 1, 0, 0, 0, 4096, 0)


def main():
    source, mount, stuck, ready = sys.argv[1:5]
    names = sorted(n for n in os.listdir(source) if os.path.isfile(os.path.join(source, n)))
    contents = {i + 2: open(os.path.join(source, n), "rb").read() for i, n in enumerate(names)}
    inode = {n: i + 2 for i, n in enumerate(names)}
    stuck_inode = inode.get(stuck)

    fd = os.open("/dev/fuse", os.O_RDWR)
    libc = ctypes.CDLL(None, use_errno=True)
    options = f"fd={fd},rootmode=40000,user_id=0,group_id=0,allow_other".encode()
    if libc.mount(b"vtstuck", mount.encode(), b"fuse.vtstuck", 0, options) != 0:
        sys.exit(f"stuck_fuse: mount: {os.strerror(ctypes.get_errno())}")
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    open(ready, "w").close()

    def reply(unique, error=0, body=b""):
        os.write(fd, struct.pack("<IiQ", 16 + len(body), -error, unique) + body)

    def root_attr():
        return attr(ROOT, 0, stat.S_IFDIR | 0o755)

    def file_attr(ino):
        return attr(ino, len(contents[ino]), stat.S_IFREG | 0o644)

    while True:
        try:
            request = os.read(fd, 1 << 20)
        except InterruptedError:
            continue
        except OSError:
            return  # unmounted
        _, opcode, unique, node = struct.unpack_from("<IIQQ", request)
        body = request[40:]
        op = OPCODES.get(opcode, "")
        if op in NO_REPLY:
            continue
        if op == "INIT":
            major, minor, readahead, _ = struct.unpack_from("<IIII", body)
            # fuse_init_out up to its unused words (protocol 7.31).
            reply(unique, body=struct.pack("<IIIIHHIIHHI7I", 7, 31, readahead, 0, 16, 12, 65536,
                                           1, 32, 0, 0, *([0] * 7)))
        elif op == "LOOKUP":
            name = body.split(b"\0", 1)[0].decode()
            if node != ROOT or name not in inode:
                reply(unique, 2)  # ENOENT
            else:
                ino = inode[name]
                reply(unique, body=struct.pack("<QQQQII", ino, 0, 1, 1, 0, 0) + file_attr(ino))
        elif op == "GETATTR":
            reply(unique, body=struct.pack("<QII", 1, 0, 0) +
                  (root_attr() if node == ROOT else file_attr(node)))
        elif op in ("OPEN", "OPENDIR"):
            reply(unique, body=struct.pack("<QII", node, 0, 0))
        elif op == "READ":
            _, offset, size = struct.unpack_from("<QQI", body)
            if node == stuck_inode:
                continue  # taken, never answered
            reply(unique, body=contents[node][offset:offset + size])
        elif op == "READDIR":
            _, offset, size = struct.unpack_from("<QQI", body)
            entries = [(ROOT, ".", stat.S_IFDIR), (ROOT, "..", stat.S_IFDIR)]
            entries += [(inode[n], n, stat.S_IFREG) for n in names]
            out = b""
            for index in range(offset, len(entries)):
                ino, name, kind = entries[index]
                raw = name.encode()
                entry = struct.pack("<QQII", ino, index + 1, len(raw), kind >> 12) + raw
                entry += b"\0" * (-len(entry) % 8)
                if len(out) + len(entry) > size:
                    break
                out += entry
            reply(unique, body=out)
        elif op == "STATFS":
            reply(unique, body=struct.pack("<QQQQQIIII6I", 1000, 0, 0, 100, 0, 4096, 255, 4096, 0,
                                           *([0] * 6)))
        elif op in ("RELEASE", "RELEASEDIR", "FLUSH", "ACCESS"):
            reply(unique)
        else:
            reply(unique, 38)  # ENOSYS


if __name__ == "__main__":
    main()
