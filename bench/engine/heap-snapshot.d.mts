// Types of heap-snapshot.mjs for the TypeScript tests that read a snapshot.
export class HeapSnapshotReader {
  write(chunk: string): void;
  end(): HeapGraph;
}
export interface HeapEdge {
  label: string;
  type: string;
  to: number;
}
export class HeapGraph {
  readonly count: number;
  readonly size: Uint32Array;
  readonly totalSize: number;
  nodeName(n: number): string;
  nodeTypeName(n: number): string;
  edgeLabel(e: number): string;
  follow(n: number, label: string): number[];
  edgesOf(n: number): HeapEdge[];
  nodesNamed(name: string): number[];
  reachable(cut: Iterable<number>): Uint8Array;
  retainedBy(cut: Iterable<number>, alive?: Uint8Array): number;
  byConstructor(alive?: Uint8Array, limit?: number, label?: number): { name: string; bytes: number; count: number }[];
}
