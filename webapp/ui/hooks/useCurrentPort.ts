import { useLayoutEffect, useRef, useState } from "react";
import { changePort, getCurrentPort } from "../../bridge";
import { deferred } from "../deferred";

// The port shown until the host has answered, and kept when it does not.
const DEFAULT_PORT = 9527;

// The intake port as the host reports it, and the port dialog's text, filled from it. `asked`
// settles once the host has answered the question of the port, or failed to.
export function useCurrentPort() {
  const [currentPort, setCurrentPort] = useState(DEFAULT_PORT);
  const [portInput, setPortInput] = useState(String(DEFAULT_PORT));
  const [question] = useState(deferred);
  const askedOnce = useRef(false);

  // Asked before the first drawing, so that the header shows the port as soon as it can.
  useLayoutEffect(() => {
    if (askedOnce.current) return;
    askedOnce.current = true;
    getCurrentPort()
      .then(
        (port) => {
          setCurrentPort(port);
          setPortInput(String(port));
        },
        (error) => console.error("🚨 ポート取得失敗:", error),
      )
      .finally(question.resolve);
  }, [question]);

  // Asks the host to move to `port`; answers the host's message for the user.
  async function moveTo(port: number): Promise<string> {
    const answer = await changePort(port);
    setCurrentPort(port);
    return answer;
  }

  return { currentPort, portInput, setPortInput, moveTo, asked: question.promise };
}
