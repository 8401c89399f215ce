// Sends two raw jobs in one message, a job group, to the queue "Labels".
const ws = new WebSocket("wss://localhost:28503/");
const enc = new TextEncoder();
// One job of the group: a print job without its 4 leading bytes (63 70 6A 02) and without the 2 reserved
// bytes and the id at its end; it starts with its own 4-byte length.
function jobBody(text, printer, copies = 1) {
  const header = enc.encode(`PCC=${copies}|`), data = enc.encode(text);
  const json = enc.encode(JSON.stringify(printer));
  const body = new Uint8Array(4 + header.length + data.length + json.length);
  new DataView(body.buffer).setUint32(0, header.length + data.length, true);
  body.set(header, 4);
  body.set(data, 4 + header.length);
  body.set(json, 4 + header.length + data.length);
  return body;
}
function printGroup(id, bodies) {  // id: exactly 8 characters
  const index = [];
  let offset = 0;
  for (const body of bodies) {
    index.push({startIndex: offset, endIndex: offset + body.length - 1});  // endIndex is inclusive
    offset += body.length;
  }
  const counts = new DataView(new ArrayBuffer(8));
  counts.setUint32(0, bodies.length, true);  // N, the number of jobs
  counts.setUint32(4, offset, true);         // M, the length of all bodies together
  ws.send(new Blob([new Uint8Array([0x63, 0x70, 0x6a, 0x67, 0x02]), counts, ...bodies,
                    enc.encode(JSON.stringify(index)), new Uint8Array(2), enc.encode(id)]));
}
ws.onmessage = (event) => {
  const reply = JSON.parse(event.data);
  if (reply.connection === "CONNECTED") {
    const printer = {type: 1, name: "Labels"};
    printGroup("group001", [jobBody("first job\n", printer), jobBody("second job\n", printer)]);
    return;
  }
  console.log(reply);  // statuses carry "client_job_index": 0 or 1
};
