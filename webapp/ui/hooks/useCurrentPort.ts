import { useLayoutEffect, useState } from "react";
import { changePort, getCurrentPort } from "../../bridge";

// The port shown until the host has answered, and kept when it does not.
const DEFAULT_PORT = 9527;

// The intake port as the host reports it, and the port dialog's text, filled from it.
export function useCurrentPort() {
  const [currentPort, setCurrentPort] = useState(DEFAULT_PORT);
  const [portInput, setPortInput] = useState(String(DEFAULT_PORT));

  // Asked before the first drawing, as the clips are, so that the header shows the port as soon
  // as it can.
  useLayoutEffect(() => {
    let unmounted = false;
    getCurrentPort().then(
      (port) => {
        if (unmounted) return;
        setCurrentPort(port);
        setPortInput(String(port));
      },
      (error) => console.error("🚨 ポート取得失敗:", error),
    );
    return () => {
      unmounted = true;
    };
  }, []);

  // Asks the host to move to `port`; answers the host's message for the user.
  async function moveTo(port: number): Promise<string> {
    const answer = await changePort(port);
    setCurrentPort(port);
    return answer;
  }

  return { currentPort, portInput, setPortInput, moveTo };
}
