// Where a script profile (the DevTools protocol's Profiler.stop result) spent
// its time: the heaviest functions on their own and with their callees, a
// function counted once per sample however often it stands in the stack.

const IDLE = new Set(['(root) :0', '(program) :0', '(idle) :0']);

/** `{ self, total, all }`: the `count` heaviest [function, ms] pairs each way, and all ms sampled. */
export function heaviest(profile, count = 30) {
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const parent = new Map();
  for (const node of profile.nodes) for (const child of node.children ?? []) parent.set(child, node.id);
  const name = ({ callFrame: f }) => `${f.functionName || '(anonymous)'} ${f.url.split('/').pop().replace(/\?.*$/, '')}:${f.lineNumber + 1}`;
  const total = new Map();
  const self = new Map();
  profile.samples.forEach((id, i) => {
    const ms = (profile.timeDeltas[i + 1] ?? 0) / 1000;
    self.set(name(byId.get(id)), (self.get(name(byId.get(id))) ?? 0) + ms);
    const seen = new Set();
    for (let at = id; at !== undefined; at = parent.get(at)) {
      const key = name(byId.get(at));
      if (seen.has(key)) continue;
      seen.add(key);
      total.set(key, (total.get(key) ?? 0) + ms);
    }
  });
  const top = (map) => [...map].filter(([key]) => !IDLE.has(key)).sort((a, b) => b[1] - a[1]).slice(0, count);
  return { total: top(total), self: top(self), all: (profile.endTime - profile.startTime) / 1000 };
}
