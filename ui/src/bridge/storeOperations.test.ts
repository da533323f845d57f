// The page's operation map against the store's own table, as the built
// `wendrix call --help --json` prints it: same names, kinds and argument
// members (type, required). Needs the native build (scripts/test.sh builds
// first); WENDRIX_BINARY names another binary.
import { describe, expect, it } from "vitest";
import { storeOperations, type IdResult, type WorkspaceCall } from "./storeOperations";

interface TableEntry {
  name: string;
  kind: string;
  params: { name: string; type: string; required: boolean }[];
}

interface NodeParts {
  execFileSync(file: string, args: string[], options: { encoding: "utf8" }): string;
  existsSync(path: string): boolean;
  env: Record<string, string | undefined>;
}

// Node's modules, reached without Node's type declarations (the page has none).
async function nodeParts(): Promise<NodeParts> {
  const childProcess: string = "node:child_process";
  const fs: string = "node:fs";
  const { execFileSync } = (await import(/* @vite-ignore */ childProcess)) as Pick<NodeParts, "execFileSync">;
  const { existsSync } = (await import(/* @vite-ignore */ fs)) as Pick<NodeParts, "existsSync">;
  const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
  return { execFileSync, existsSync, env };
}

async function storeTable(): Promise<TableEntry[]> {
  const node = await nodeParts();
  const binary = node.env.WENDRIX_BINARY ?? new URL("../../../build/native/wendrix", import.meta.url).pathname;
  if (!node.existsSync(binary)) throw new Error(`${binary} is missing: build it first (bash scripts/build.sh)`);
  return JSON.parse(node.execFileSync(binary, ["call", "--help", "--json"], { encoding: "utf8" })) as TableEntry[];
}

function pageTable(): TableEntry[] {
  return Object.entries(storeOperations).map(([name, operation]) => ({
    name,
    kind: operation.kind,
    params: Object.entries(operation.params).map(([param, p]) => ({ name: param, type: p.type, required: p.required })),
  }));
}

// Order is no part of the contract: both sides sorted by name.
function normalized(table: TableEntry[]): TableEntry[] {
  const byName = (a: { name: string }, b: { name: string }) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);
  return table.map((op) => ({ ...op, params: [...op.params].sort(byName) })).sort(byName);
}

describe("storeOperations", () => {
  it("holds exactly the store's operations, kinds and arguments", async () => {
    const store = normalized(await storeTable());
    expect(store.length).toBeGreaterThan(0);
    expect(normalized(pageTable())).toEqual(store);
  });
});

// Compile-time checks: the build type-checks this file (vue-tsc), so a call by
// a literal name that the table would refuse does not build.
export async function callsAreTypeChecked(call: WorkspaceCall): Promise<void> {
  const made: IdResult | null = await call("createInboxTask", { title: "Buy milk" });
  void made;
  await call("syncNow");
  await call("updateNote", { id: "n", title: "t", document: { type: "doc" } });
  // @ts-expect-error a required argument is missing
  await call("createInboxTask", {});
  // @ts-expect-error the arguments of an operation with a required one
  await call("deleteTask");
  // @ts-expect-error an argument of the wrong type
  await call("placeTask", { id: 7 });
  // @ts-expect-error an argument the operation does not take
  await call("toggleTask", { id: "t", extra: 1 });
  // @ts-expect-error a name the table does not hold
  await call("createInboxTsk", { title: "x" });
  // @ts-expect-error a result of another shape
  const wrong: { name: string } = await call("createFolder", { name: "n" });
  void wrong;
  // A name known only at run time is the store's to check.
  const dynamic: string = "toggleTask";
  await call(dynamic, { id: "t" });
}
