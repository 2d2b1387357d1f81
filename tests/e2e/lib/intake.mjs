// A browser extension's side of the clip intake: POST /add on loopback.

// The answer comes once the page has stored the clip (or could not); `timeout` bounds the wait.
export async function postClip(
  port,
  clip = { text: "e2e clip", url: "https://example.test/page" },
  { timeout = 5000 } = {},
) {
  const response = await fetch(`http://127.0.0.1:${port}/add`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(clip),
    signal: AbortSignal.timeout(timeout),
  });
  return { status: response.status, body: await response.text() };
}
