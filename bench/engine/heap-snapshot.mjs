// A Chromium heap snapshot read as it streams in (a long document's is about
// 1 GB of JSON text, more than one string can hold), kept as typed arrays, and
// summed two ways: by constructor (each object's own size), and by what a
// named structure keeps alive (every object that nothing outside the
// structure holds).
//
// The format is V8's: `snapshot.meta` names the fields of each node and edge,
// `nodes` and `edges` are flat number arrays of those fields, `strings` the
// names they index. Node 0 is the synthetic root.

/** Collects a snapshot's text chunk by chunk; `end()` gives the graph. */
export class HeapSnapshotReader {
  // What comes next: text skipped up to a marker, a list of numbers, or the
  // list of strings.
  #plan = [
    { seek: '"nodes":[' },
    { numbers: 'nodes' },
    { seek: '"edges":[' },
    { numbers: 'edges' },
    { seek: '"strings":[' },
    { strings: true },
  ];
  #step = 0;
  #pending = '';
  #head = null;
  #number = '';
  #meta = null;
  #lists = null;
  #strings = [];
  #string = null;
  #escaped = false;

  write(chunk) {
    let at = 0;
    while (at < chunk.length && this.#step < this.#plan.length) {
      const step = this.#plan[this.#step];
      if (step.seek) {
        // Markers are short: keep only what could hold the start of one,
        // except before the first list, whose text is the snapshot's header.
        this.#pending += chunk.slice(at);
        at = chunk.length;
        const found = this.#pending.indexOf(step.seek);
        if (found < 0) {
          if (this.#head === null && this.#pending.length > 1 << 20) throw new Error('heap snapshot: no node list in its first MiB');
          if (this.#head !== null) this.#pending = this.#pending.slice(-step.seek.length);
          continue;
        }
        if (this.#head === null) {
          this.#head = this.#pending.slice(0, found);
          // The header gives the counts, so the lists are made at their size once.
          this.#meta = JSON.parse(`${this.#head.replace(/,\s*$/, '')}}`).snapshot;
          const { node_count: nodes, edge_count: edges, meta } = this.#meta;
          this.#lists = { nodes: new FixedList(nodes * meta.node_fields.length), edges: new FixedList(edges * meta.edge_fields.length) };
        }
        chunk = this.#pending.slice(found + step.seek.length);
        this.#pending = '';
        at = 0;
        this.#step += 1;
      } else if (step.numbers) {
        at = this.#numbers(chunk, at, this.#lists[step.numbers]);
      } else {
        at = this.#stringList(chunk, at);
      }
    }
  }

  #numbers(chunk, at, into) {
    for (; at < chunk.length; at += 1) {
      const c = chunk.charCodeAt(at);
      if (c >= 48 && c <= 57) {
        this.#number += chunk[at];
        continue;
      }
      if (this.#number !== '') {
        into.push(Number(this.#number));
        this.#number = '';
      }
      if (c === 93 /* ] */) {
        this.#step += 1;
        return at + 1;
      }
    }
    return at;
  }

  #stringList(chunk, at) {
    for (; at < chunk.length; at += 1) {
      if (this.#string === null) {
        if (chunk[at] === '"') this.#string = [];
        else if (chunk[at] === ']') {
          this.#step += 1;
          return chunk.length;
        }
        continue;
      }
      // Inside a string: find its end, then let JSON read its escapes.
      let end = at;
      for (; end < chunk.length; end += 1) {
        const c = chunk[end];
        if (this.#escaped) this.#escaped = false;
        else if (c === '\\') this.#escaped = true;
        else if (c === '"') break;
      }
      this.#string.push(chunk.slice(at, end));
      if (end === chunk.length) return end;
      this.#strings.push(JSON.parse(`"${this.#string.join('')}"`));
      this.#string = null;
      at = end;
    }
    return at;
  }

  /** The graph, once every chunk is in. */
  end() {
    if (this.#step < this.#plan.length) throw new Error('heap snapshot: cut off');
    const graph = new HeapGraph(this.#meta, this.#lists.nodes.done(), this.#lists.edges.done(), this.#strings);
    this.#lists = null;
    return graph;
  }
}

class FixedList {
  #items;
  #length = 0;
  constructor(length) {
    // Ids, sizes and indexes all fit 32 bits unsigned.
    this.#items = new Uint32Array(length);
  }
  push(value) {
    if (this.#length === this.#items.length) throw new Error('heap snapshot: more entries than its header says');
    this.#items[this.#length++] = value;
  }
  done() {
    if (this.#length !== this.#items.length) throw new Error('heap snapshot: fewer entries than its header says');
    return this.#items;
  }
}

export class HeapGraph {
  constructor(meta, nodes, edges, strings) {
    this.strings = strings;
    const nf = meta.meta.node_fields;
    const ef = meta.meta.edge_fields;
    this.nodeFields = nf.length;
    this.edgeFields = ef.length;
    this.nodeTypes = meta.meta.node_types[0];
    this.edgeTypes = meta.meta.edge_types[0];
    this.count = nodes.length / nf.length;
    const field = (list, name) => list.indexOf(name);
    const typeAt = field(nf, 'type');
    const nameAt = field(nf, 'name');
    const sizeAt = field(nf, 'self_size');
    const countAt = field(nf, 'edge_count');
    const idAt = field(nf, 'id');
    this.type = new Uint8Array(this.count);
    this.name = new Uint32Array(this.count);
    this.size = new Uint32Array(this.count);
    this.firstEdge = new Uint32Array(this.count + 1);
    this.id = new Uint32Array(this.count);
    let edge = 0;
    for (let n = 0; n < this.count; n += 1) {
      const base = n * nf.length;
      this.type[n] = nodes[base + typeAt];
      this.name[n] = nodes[base + nameAt];
      this.size[n] = nodes[base + sizeAt];
      this.id[n] = nodes[base + idAt];
      this.firstEdge[n] = edge;
      edge += nodes[base + countAt];
    }
    this.firstEdge[this.count] = edge;
    const edgeTypeAt = field(ef, 'type');
    const edgeNameAt = field(ef, 'name_or_index');
    const toAt = field(ef, 'to_node');
    const edgeCount = edges.length / ef.length;
    this.edgeType = new Uint8Array(edgeCount);
    this.edgeName = new Uint32Array(edgeCount);
    this.edgeTo = new Uint32Array(edgeCount);
    for (let e = 0; e < edgeCount; e += 1) {
      const base = e * ef.length;
      this.edgeType[e] = edges[base + edgeTypeAt];
      this.edgeName[e] = edges[base + edgeNameAt];
      this.edgeTo[e] = edges[base + toAt] / nf.length;
    }
    this.weak = this.edgeTypes.indexOf('weak');
    this.named = new Set(['context', 'property', 'internal', 'shortcut'].map((t) => this.edgeTypes.indexOf(t)));
    this.#markIgnoredEdges();
    this.totalSize = this.size.reduce((a, b) => a + b, 0);
  }

  // Edges that hold nothing alive on their own, marked as weak:
  // - a WeakMap's table to an entry's value: the value lives as long as its
  //   key, and the snapshot also has an edge from the key to the value;
  // - a layout box to other boxes and to elements: boxes follow their
  //   elements, so that an element's boxes count with it, not with whichever
  //   neighbour in the box tree is reached first.
  #markIgnoredEdges() {
    const ephemeron = / \/ part of key \(.* @(\d+)\) -> value /;
    // The key's id for each name that is an entry's (0: not one).
    const keyOf = new Float64Array(this.strings.length);
    this.strings.forEach((text, at) => {
      if (text.includes('part of key')) keyOf[at] = Number(ephemeron.exec(text)?.[1] ?? 0);
    });
    const layout = new Uint8Array(this.count);
    const element = new Uint8Array(this.count);
    for (let n = 0; n < this.count; n += 1) {
      if (this.nodeTypes[this.type[n]] !== 'native') continue;
      const name = this.strings[this.name[n]];
      if (name.startsWith('blink::Layout')) layout[n] = 1;
      else if (name.startsWith('<') || name === 'Text' || name === 'Comment' || name === 'HTMLDocument' || name === 'DocumentFragment') element[n] = 1;
    }
    for (let n = 0; n < this.count; n += 1) {
      for (let e = this.firstEdge[n]; e < this.firstEdge[n + 1]; e += 1) {
        if (layout[n] && (layout[this.edgeTo[e]] || element[this.edgeTo[e]])) {
          this.edgeType[e] = this.weak;
          continue;
        }
        if (!this.named.has(this.edgeType[e])) continue;
        const key = keyOf[this.edgeName[e]];
        if (key !== 0 && key !== this.id[n]) this.edgeType[e] = this.weak;
      }
    }
  }

  nodeName(n) {
    return this.strings[this.name[n]];
  }

  nodeTypeName(n) {
    return this.nodeTypes[this.type[n]];
  }

  /** An edge's name: a property name, or an element index as text. */
  edgeLabel(e) {
    return this.named.has(this.edgeType[e]) ? this.strings[this.edgeName[e]] : String(this.edgeName[e]);
  }

  /** The nodes `n` points to by an edge called `label` (the first, or all). */
  follow(n, label) {
    const out = [];
    for (let e = this.firstEdge[n]; e < this.firstEdge[n + 1]; e += 1) if (this.edgeType[e] !== this.weak && this.edgeLabel(e) === label) out.push(this.edgeTo[e]);
    return out;
  }

  /** Every node `n` points to, with the edge's label (for looking around a graph). */
  edgesOf(n) {
    const out = [];
    for (let e = this.firstEdge[n]; e < this.firstEdge[n + 1]; e += 1) out.push({ label: this.edgeLabel(e), type: this.edgeTypes[this.edgeType[e]], to: this.edgeTo[e] });
    return out;
  }

  /** Nodes whose name (an object's constructor) is `name`. */
  nodesNamed(name) {
    const index = this.strings.indexOf(name);
    const out = [];
    if (index >= 0) for (let n = 0; n < this.count; n += 1) if (this.name[n] === index && this.nodeTypes[this.type[n]] === 'object') out.push(n);
    return out;
  }

  /**
   * Which nodes the root reaches without passing through `cut` (a set of
   * nodes that are not entered): everything else is what those nodes keep
   * alive on their own.
   */
  reachable(cut) {
    const seen = new Uint8Array(this.count);
    const stack = new Uint32Array(this.count);
    let top = 0;
    seen[0] = 1;
    stack[top++] = 0;
    for (const n of cut) seen[n] = 2;
    while (top > 0) {
      const n = stack[--top];
      for (let e = this.firstEdge[n]; e < this.firstEdge[n + 1]; e += 1) {
        if (this.edgeType[e] === this.weak) continue;
        const to = this.edgeTo[e];
        if (seen[to] !== 0) continue;
        seen[to] = 1;
        stack[top++] = to;
      }
    }
    return seen;
  }

  /** Bytes that the nodes of `cut` keep alive on their own (themselves included). */
  retainedBy(cut, alive = this.reachable([])) {
    const without = this.reachable(cut);
    let bytes = 0;
    for (let n = 0; n < this.count; n += 1) if (alive[n] === 1 && without[n] !== 1) bytes += this.size[n];
    return bytes;
  }

  /**
   * Each live node's retained size (what would be freed with it) through the
   * dominator tree: the iterative form over a depth-first post-order, as the
   * browser's own devtools compute it.
   */
  retainedSizes() {
    if (this.retained) return this.retained;
    const count = this.count;
    const order = new Uint32Array(count);
    const post = new Uint32Array(count).fill(0xffffffff);
    const visited = new Uint8Array(count);
    const stack = new Uint32Array(count);
    const cursor = new Uint32Array(count);
    let top = 0;
    let index = 0;
    stack[top++] = 0;
    visited[0] = 1;
    cursor[0] = this.firstEdge[0];
    while (top > 0) {
      const n = stack[top - 1];
      let pushed = false;
      while (cursor[n] < this.firstEdge[n + 1]) {
        const e = cursor[n]++;
        if (this.edgeType[e] === this.weak) continue;
        const to = this.edgeTo[e];
        if (visited[to]) continue;
        visited[to] = 1;
        cursor[to] = this.firstEdge[to];
        stack[top++] = to;
        pushed = true;
        break;
      }
      if (pushed) continue;
      top -= 1;
      post[n] = index;
      order[index++] = n;
    }
    // Retainers of each reached node, by post-order index.
    const retainerCount = new Uint32Array(index + 1);
    for (let n = 0; n < count; n += 1) {
      if (post[n] === 0xffffffff) continue;
      for (let e = this.firstEdge[n]; e < this.firstEdge[n + 1]; e += 1) if (this.edgeType[e] !== this.weak && post[this.edgeTo[e]] !== 0xffffffff) retainerCount[post[this.edgeTo[e]] + 1] += 1;
    }
    for (let i = 1; i <= index; i += 1) retainerCount[i] += retainerCount[i - 1];
    const retainers = new Uint32Array(retainerCount[index]);
    const fill = retainerCount.slice(0, index);
    for (let n = 0; n < count; n += 1) {
      if (post[n] === 0xffffffff) continue;
      for (let e = this.firstEdge[n]; e < this.firstEdge[n + 1]; e += 1) if (this.edgeType[e] !== this.weak && post[this.edgeTo[e]] !== 0xffffffff) retainers[fill[post[this.edgeTo[e]]]++] = post[n];
    }
    const none = 0xffffffff;
    const dominator = new Uint32Array(index).fill(none);
    const rootIndex = index - 1;
    dominator[rootIndex] = rootIndex;
    for (let changed = true; changed; ) {
      changed = false;
      for (let i = rootIndex - 1; i >= 0; i -= 1) {
        let next = none;
        for (let r = retainerCount[i]; r < retainerCount[i + 1]; r += 1) {
          let other = retainers[r];
          if (dominator[other] === none) continue;
          if (next === none) {
            next = other;
            continue;
          }
          let mine = next;
          while (mine !== other) {
            while (mine < other) mine = dominator[mine];
            while (other < mine) other = dominator[other];
          }
          next = mine;
        }
        if (next !== none && dominator[i] !== next) {
          dominator[i] = next;
          changed = true;
        }
      }
    }
    const retained = new Float64Array(count);
    for (let i = 0; i < rootIndex; i += 1) {
      const n = order[i];
      retained[n] += this.size[n];
      if (dominator[i] !== none) retained[order[dominator[i]]] += retained[n];
    }
    retained[0] += this.size[0];
    this.retained = retained;
    return retained;
  }

  /**
   * What named structures keep alive: `stages` ([name, nodes] in order) are
   * walked through their objects' fields one after another, and a byte goes
   * to the first stage that reaches it, so what two stages share counts for
   * the earlier one. A walk does not enter `shared` nodes (the page's
   * globals and document, code, functions and their scopes), so that a
   * structure's count is its data and not everything on the page that a
   * handler of it could reach. `reserved` (a predicate with the name of its
   * stage) keeps nodes of one kind for that stage however earlier ones reach
   * them.
   */
  attribute(stages, { shared, reserved = null }) {
    const FREE = 0;
    const SHARED = 1;
    const KEPT = 2;
    const START = 3;
    const mark = new Uint8Array(this.count);
    const stack = new Uint32Array(this.count);
    for (let n = 0; n < this.count; n += 1) {
      if (shared(this, n)) mark[n] = SHARED;
      else if (reserved?.test(this, n)) mark[n] = KEPT;
    }
    for (const [, nodes] of stages) for (const n of nodes) mark[n] = START;
    const found = stages.map(([name, nodes], index) => {
      const label = 4 + index;
      const own = new Set(nodes);
      const keeps = reserved?.stage === name;
      const enter = (n) => mark[n] === FREE || (keeps && mark[n] === KEPT) || (mark[n] === START && own.has(n));
      let top = 0;
      let bytes = 0;
      let objects = 0;
      const take = (n) => {
        mark[n] = label;
        bytes += this.size[n];
        objects += 1;
        stack[top++] = n;
      };
      for (const n of nodes) if (enter(n)) take(n);
      while (top > 0) {
        const n = stack[--top];
        for (let e = this.firstEdge[n]; e < this.firstEdge[n + 1]; e += 1) if (this.edgeType[e] !== this.weak && enter(this.edgeTo[e])) take(this.edgeTo[e]);
      }
      return { name, bytes, objects };
    });
    this.stageMarks = mark;
    return found;
  }

  /** Own bytes and object counts per constructor (or node type for the rest) among live nodes, largest first. */
  byConstructor(alive = this.reachable([]), limit = 25, label = 1) {
    const totals = new Map();
    for (let n = 0; n < this.count; n += 1) {
      if (alive[n] !== label) continue;
      const type = this.nodeTypes[this.type[n]];
      const key = type === 'object' || type === 'native' ? this.nodeName(n) : `(${type})`;
      const entry = totals.get(key) ?? { name: key, bytes: 0, count: 0 };
      entry.bytes += this.size[n];
      entry.count += 1;
      totals.set(key, entry);
    }
    return [...totals.values()].sort((a, b) => b.bytes - a.bytes).slice(0, limit);
  }
}
