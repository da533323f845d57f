import { describe, expect, it } from "vitest";
import { reportingCalls, type StoreCall } from "./reportingCalls";

describe("reportingCalls", () => {
  it("reports a failure as its message, resolves, and clears it on the next success", async () => {
    const lines: string[] = [];
    let fail = true;
    const call: StoreCall = <T>() =>
      (fail ? Promise.reject(new Error("Vault is locked")) : Promise.resolve({ id: "t1" } as T));
    const wrapped = reportingCalls(call, (line) => lines.push(line));

    await expect(wrapped("createRootTask")).resolves.toBeUndefined();
    expect(lines).toEqual(["Vault is locked"]);

    fail = false;
    await expect(wrapped("createRootTask")).resolves.toEqual({ id: "t1" });
    expect(lines).toEqual(["Vault is locked", ""]);
  });
});
