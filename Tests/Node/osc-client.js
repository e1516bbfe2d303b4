// An OSC client built on osc.js, a second implementation beside liblo's.
// Usage: node osc-client.js PORT LISTEN-MS MESSAGES-JSON
// Sends each message ({ "address": ..., "args": [{ "type": "T" }, { "type": "d", "value": 1.5 }] })
// to 127.0.0.1:PORT from one UDP port, then prints every reply that comes back
// within LISTEN-MS as a line: address, then each argument's type and value.
"use strict";
const osc = require("osc");

const [port, listenMs, messages] = [Number(process.argv[2]), Number(process.argv[3]), JSON.parse(process.argv[4])];
const udp = new osc.UDPPort({ localAddress: "127.0.0.1", localPort: 0, remoteAddress: "127.0.0.1", remotePort: port, metadata: true });

udp.on("message", (message) => {
    const args = message.args.map((a) => `${a.type} ${a.value}`);
    console.log([message.address, ...args].join(" "));
});

udp.on("error", (error) => {
    console.error(`osc-client: ${error.message}`);
    process.exitCode = 1;
});

udp.on("ready", () => {
    for (const message of messages)
        udp.send(message);
    setTimeout(() => udp.close(), listenMs);
});

udp.open();
