#!/usr/bin/env python3
"""Opens N viewers of /stream.mjpg on 127.0.0.1 and counts the JPEG parts
each receives in a number of seconds; prints min, mean and max frames a
second per viewer."""
import asyncio
import sys


async def viewer(port, seconds, counts, i):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    writer.write(b"GET /stream.mjpg HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
    await writer.drain()
    loop = asyncio.get_running_loop()
    end = loop.time() + seconds
    started = None
    tail = b""
    n = 0
    try:
        while True:
            left = end - loop.time()
            if left <= 0:
                break
            try:
                data = await asyncio.wait_for(reader.read(1 << 16), left)
            except asyncio.TimeoutError:
                break
            if not data:
                break
            buf = tail + data
            k = buf.count(b"--korvane-frame\r\n")
            if k and started is None:
                started = loop.time()
                k -= 1  # the first part only starts the clock
            n += k
            tail = buf[-20:]
    finally:
        writer.close()
    span = (loop.time() - started) if started else seconds
    counts[i] = n / span if span > 0 else 0.0


async def main():
    port, viewers, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    counts = [0.0] * viewers
    await asyncio.gather(*(viewer(port, seconds, counts, i) for i in range(viewers)))
    print(f"{min(counts):.2f} {sum(counts) / len(counts):.2f} {max(counts):.2f}")


asyncio.run(main())
