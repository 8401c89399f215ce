// Lists the printers, then asks for the full description of the first one.
const ws = new WebSocket("wss://localhost:28503/");
const send = (id, type, data = {}) => ws.send(JSON.stringify({id, type, data: JSON.stringify(data)}));
ws.onmessage = (event) => {
  const reply = JSON.parse(event.data);
  if (reply.connection === "CONNECTED") {
    send("names", "printers_list");
    return;
  }
  console.log(reply);
  if (reply.id === "names" && reply.data)
    send("details", "printers_complete_list", {printer_name: reply.data.result[0]});
};
