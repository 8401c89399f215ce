// A TCP session with a network device; the allow list must hold the line "127.0.0.1:9100".
const ws = new WebSocket("wss://localhost:28503/");
const session = (data) => ws.send(JSON.stringify({id: "printer1", type: "tcp", data: JSON.stringify(data)}));
// The session ends (the reply "last": true) half a second after the device's last bytes, or 5 s after
// the question when the device says nothing: a close sent with the data would end it before the answer.
let closing;
const closeIn = (ms) => { clearTimeout(closing); closing = setTimeout(() => session({close: true}), ms); };
ws.onmessage = (event) => {
  const reply = JSON.parse(event.data);
  if (reply.connection === "CONNECTED") {
    session({address: "127.0.0.1", port: 9100});
    return;
  }
  console.log(reply);  // {"result": "Connected"}, then {"data": text} for what the device sends
  if (reply.data && reply.data.result === "Connected") {
    session({data: "~HS\r\n"});  // follow-ups carry the session's id
    closeIn(5000);
  } else if (reply.data && typeof reply.data.data === "string") {
    closeIn(500);
  } else if (reply.last) {
    clearTimeout(closing);
  }
};
