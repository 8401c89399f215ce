// Scans one page as PNG from the first scanner; each page comes as a binary message: the picture,
// then the 8-character request id. Without a scanner (SANE and a configured scanner) it says so.
const ws = new WebSocket("wss://localhost:28503/");
ws.onmessage = (event) => {
  if (event.data instanceof Blob) {
    const picture = event.data.slice(0, event.data.size - 8, "image/png");
    console.log(`scanned page: ${picture.size} bytes`);  // URL.createObjectURL(picture) shows it
    return;
  }
  const reply = JSON.parse(event.data);
  if (reply.connection === "CONNECTED") {
    ws.send(JSON.stringify({id: "scanners", type: "scanner_list"}));
    return;
  }
  console.log(reply);
  if (reply.id === "scanners" && reply.data) {
    if (reply.data.result.length === 0) return console.log("no scanner was found");
    const job = {scanner_name: reply.data.result[0], resolution: 75, pixel_mode: 1, output_image_format: 1,
                 show_progress_UI: false};
    ws.send(JSON.stringify({id: "scan0001", type: "scan_job", data: JSON.stringify(job)}));
  }
};
