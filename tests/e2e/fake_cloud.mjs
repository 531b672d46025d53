// The standalone fake cloud for end-to-end runs: started on a free loopback
// port, its chat replies scripted through its control route.
import { spawn } from 'node:child_process';
import { resolve } from 'node:path';
import { createInterface } from 'node:readline';

export const fakeCloudProgram = resolve(
  process.env.VREL_FAKE_CLOUD ?? new URL('../../build/bin/vrel-fake-cloud', import.meta.url).pathname,
);

/** Starts vrel-fake-cloud; resolves { base (".../v1"), origin, queue(scripts), stop() }. */
export async function startFakeCloud() {
  const child = spawn(fakeCloudProgram, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const base = await new Promise((ok, fail) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (line) => ok(line.trim()));
    child.once('exit', (code) => fail(new Error(`vrel-fake-cloud ended (${code}) before it listened`)));
  });
  const origin = base.replace(/\/v1$/, '');
  return {
    base,
    origin,
    /** Queues chat replies (one script or a list), answered in order. */
    async queue(scripts) {
      const response = await fetch(`${origin}/__control/chat-streams`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify(Array.isArray(scripts) ? { scripts } : scripts),
      });
      if (!response.ok) throw new Error(`queueing chat replies: ${response.status} ${await response.text()}`);
      return response.json();
    },
    /** The bodies of the chat requests the cloud has seen, in order. */
    async chatRequests() {
      const response = await fetch(`${origin}/__control/chat-requests`);
      if (!response.ok) throw new Error(`reading chat requests: ${response.status} ${await response.text()}`);
      return (await response.json()).requests;
    },
    async stop() {
      if (child.exitCode !== null) return;
      const ended = new Promise((ok) => child.once('exit', ok));
      child.kill('SIGTERM');
      await ended;
    },
  };
}

/** "data: <json>\n\n" for one chat chunk carrying `text`. */
export const textFrame = (text) => `data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: text } }] })}\n\n`;
export const doneFrame = 'data: [DONE]\n\n';
