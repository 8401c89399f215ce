// One-shot requests: one reply each, then the reply with "last": true.
const ws = new WebSocket("wss://localhost:28503/");
ws.onmessage = (event) => {
  const reply = JSON.parse(event.data);
  if (reply.connection === "CONNECTED") {
    ws.send(JSON.stringify({id: "version", type: "about"}));
    ws.send(JSON.stringify({id: "ping", type: "ping"}));  // "data" may be left out: it is then {}
    return;
  }
  console.log(reply);
};
