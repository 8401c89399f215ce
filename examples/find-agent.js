// Finds this user's agent when several users run one: the agent on port 28503 lists them all, and
// another user's agent closes the page's connection (code 4403) where this user's greets it.
function findAgent(onFound) {
  const list = new WebSocket("wss://localhost:28503/getInstances");
  list.onmessage = (event) => {
    const ports = JSON.parse(event.data).instances.map((instance) => instance.port);
    const attempt = (i) => {
      if (i === ports.length) return console.log("no agent of this user runs");
      const ws = new WebSocket(`wss://localhost:${ports[i]}/`);
      ws.onclose = () => attempt(i + 1);
      ws.onmessage = (greeting) => {
        if (JSON.parse(greeting.data).connection !== "CONNECTED") return;
        ws.onclose = null;
        onFound(ws, ports[i]);
      };
    };
    attempt(0);
  };
}
findAgent((ws, port) => console.log(`this user's agent listens on port ${port}`));
