#!/usr/bin/python3
"""An external agent's WebSocket connection, driven line by line: ws_agent.py <uri>

Each line on stdin is sent as one text frame; every frame received is written as one line on stdout. "open" is
written once connected, "closed <code>" once the connection has ended; end of input (or a line "CLOSE") closes it.
"""
import asyncio
import sys
import threading

import websockets


async def main(uri):
    loop = asyncio.get_running_loop()
    lines = asyncio.Queue()

    def read_stdin():
        for line in sys.stdin:
            loop.call_soon_threadsafe(lines.put_nowait, line.rstrip("\n"))
        loop.call_soon_threadsafe(lines.put_nowait, None)

    threading.Thread(target=read_stdin, daemon=True).start()
    async with websockets.connect(uri, open_timeout=30) as ws:
        print("open", flush=True)

        async def receive():
            try:
                async for frame in ws:
                    print(frame if isinstance(frame, str) else frame.decode("utf-8", "replace"), flush=True)
            except websockets.ConnectionClosed:
                pass

        receiver = asyncio.ensure_future(receive())
        while True:
            getter = asyncio.ensure_future(lines.get())
            done, _ = await asyncio.wait({getter, receiver}, return_when=asyncio.FIRST_COMPLETED)
            if receiver in done:
                getter.cancel()
                break
            line = getter.result()
            if line is None or line == "CLOSE":
                await ws.close()
                await receiver
                break
            await ws.send(line)
    print(f"closed {ws.close_code}", flush=True)


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1]))
