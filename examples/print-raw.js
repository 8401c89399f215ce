// Prints raw printer data (here ZPL, twice) on the queue "Zebra" and logs every reply.
const ws = new WebSocket("wss://localhost:28503/");
function printRaw(id, text, printer, copies = 1) {  // id: exactly 8 characters
  const enc = new TextEncoder();
  const header = enc.encode(`PCC=${copies}|`), data = enc.encode(text);
  const json = enc.encode(JSON.stringify(printer)), tail = enc.encode(id);
  const size = new DataView(new ArrayBuffer(4));
  size.setUint32(0, header.length + data.length, true);  // header and data together
  ws.send(new Blob([new Uint8Array([0x63, 0x70, 0x6a, 0x02]), size, header, data, json,
                    new Uint8Array(2), tail]));
}
ws.onmessage = (event) => {
  const reply = JSON.parse(event.data);
  if (reply.connection === "CONNECTED") {  // the agent's greeting: requests may go from now on
    printRaw("job00001", "^XA^FO50,50^FDHello^FS^XZ\n", {type: 1, name: "Zebra"}, 2);
    return;
  }
  // A print job's error is JSON text inside "data": {"id": ..., "type": "error", "data": "{...}"}.
  if (reply.type === "error" && typeof reply.data === "string" && reply.data.startsWith("{"))
    reply.data = JSON.parse(reply.data);
  console.log(reply);
};
