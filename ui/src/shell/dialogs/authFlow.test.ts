import { describe, expect, it } from "vitest";
import { createAuthFlow, isSixDigitCode, type StoreCall } from "./authFlow";

interface Call {
  op: string;
  args: Readonly<Record<string, unknown>>;
}

/** Answers store calls from a table and records them. */
function storeAnswering(answers: Record<string, () => Promise<unknown>>) {
  const calls: Call[] = [];
  const call: StoreCall = (op, args) => {
    calls.push({ op, args });
    const answer = answers[op];
    return answer ? answer() : Promise.reject(new Error(`unexpected ${op}`));
  };
  return { calls, call };
}

describe("isSixDigitCode", () => {
  it.each([
    ["123456", true],
    ["000000", true],
    ["12345", false],
    ["1234567", false],
    ["12345a", false],
    [" 123456", false],
    ["١٢٣٤٥٦", false],
    ["", false],
  ])("%j: %s", (code, expected) => {
    expect(isSixDigitCode(code)).toBe(expected);
  });
});

describe("sign-in flow", () => {
  it("requests a code, shows the test code, then signs in with e-mail and code", async () => {
    const store = storeAnswering({
      requestCode: async () => ({ debug_code: "424242" }),
      login: async () => null,
    });
    const flow = createAuthFlow(store.call);
    flow.fields.email = "ann@example.com";
    await flow.submitEmail();
    expect(flow.fields).toMatchObject({ step: "code", testCode: "424242", busy: false, error: "" });
    flow.useTestCode();
    expect(flow.fields.code).toBe("424242");
    await expect(flow.submitCode()).resolves.toBe(true);
    expect(store.calls).toEqual([
      { op: "requestCode", args: { email: "ann@example.com" } },
      { op: "login", args: { email: "ann@example.com", code: "424242" } },
    ]);
  });

  it("without a debug code the test code stays empty", async () => {
    const flow = createAuthFlow(storeAnswering({ requestCode: async () => ({}) }).call);
    flow.fields.email = "ann@example.com";
    await flow.submitEmail();
    expect(flow.fields).toMatchObject({ step: "code", testCode: "" });
  });

  it("shows the store's error text unchanged and stays on the step", async () => {
    const store = storeAnswering({
      requestCode: async () => ({}),
      login: () => Promise.reject(new Error("Invalid or expired code.")),
    });
    const flow = createAuthFlow(store.call);
    flow.fields.email = "ann@example.com";
    await flow.submitEmail();
    flow.fields.code = "000000";
    await expect(flow.submitCode()).resolves.toBe(false);
    expect(flow.fields).toMatchObject({ step: "code", error: "Invalid or expired code.", busy: false, code: "000000" });
  });

  it("a failing code request keeps the e-mail step with the error", async () => {
    const flow = createAuthFlow(storeAnswering({ requestCode: () => Promise.reject(new Error("Request failed: 502")) }).call);
    flow.fields.email = "ann@example.com";
    await flow.submitEmail();
    expect(flow.fields).toMatchObject({ step: "email", error: "Request failed: 502", busy: false });
  });

  it("is busy while a request runs and refuses a second submit meanwhile; a new submit clears the error", async () => {
    let release!: () => void;
    const store = storeAnswering({
      requestCode: () => new Promise((resolve) => (release = () => resolve({}))),
    });
    const flow = createAuthFlow(store.call);
    flow.fields.email = "ann@example.com";
    flow.fields.error = "old error";
    const first = flow.submitEmail();
    expect(flow.fields.busy).toBe(true);
    expect(flow.fields.error).toBe("");
    await flow.submitEmail();
    expect(store.calls).toHaveLength(1);
    release();
    await first;
    expect(flow.fields.busy).toBe(false);
  });

  it.each(["12345", "12345x", "1234567"])("does not call login with the code %j", async (code) => {
    const store = storeAnswering({ requestCode: async () => ({}), login: async () => null });
    const flow = createAuthFlow(store.call);
    flow.fields.email = "ann@example.com";
    await flow.submitEmail();
    flow.fields.code = code;
    await expect(flow.submitCode()).resolves.toBe(false);
    expect(store.calls.map((c) => c.op)).toEqual(["requestCode"]);
  });

  it("does not request a code for a blank e-mail", async () => {
    const store = storeAnswering({});
    const flow = createAuthFlow(store.call);
    flow.fields.email = "  ";
    await flow.submitEmail();
    expect(store.calls).toEqual([]);
  });

  it("back empties code, test code and error, keeps the e-mail", async () => {
    const flow = createAuthFlow(storeAnswering({ requestCode: async () => ({ debug_code: "111111" }) }).call);
    flow.fields.email = "ann@example.com";
    await flow.submitEmail();
    flow.fields.code = "123";
    flow.fields.error = "x";
    flow.back();
    expect(flow.fields).toEqual({ email: "ann@example.com", code: "", step: "email", busy: false, error: "", testCode: "" });
  });
});
