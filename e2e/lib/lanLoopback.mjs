// Two or more instances on one machine that find each other on the loopback:
// listeners bind 127.0.0.1 and discovery announces to 127.255.255.255, on
// ports picked free for the caller.

import dgram from "node:dgram";

/** A UDP port nobody holds right now. */
export async function freeUdpPort() {
  const socket = dgram.createSocket("udp4");
  await /** @type {Promise<void>} */ (new Promise((resolve) => socket.bind(0, "127.0.0.1", resolve)));
  const { port } = socket.address();
  await /** @type {Promise<void>} */ (new Promise((resolve) => socket.close(resolve)));
  return port;
}

/** The environment that keeps an instance's LAN services on the loopback, shared by the instances of one run. */
export async function loopbackLanEnvironment() {
  return {
    TOVRANE_LAN_BROADCAST: "127.255.255.255",
    TOVRANE_LAN_INTERFACE: "127.0.0.1",
    TOVRANE_LAN_SHARE_PORT: String(await freeUdpPort()),
    TOVRANE_LAN_COLLAB_PORT: String(await freeUdpPort()),
  };
}
