import { describe, expect, it, vi } from "vitest";
import { submitAccount } from "./codesForm";

describe("submitAccount", () => {
  it("hands both fields to the store as typed and reports an added account", async () => {
    const add = vi.fn(async () => ({ id: "x" }));
    const uri = " otpauth://totp/GitHub:octocat?secret=JBSWY3DP ";
    expect(await submitAccount(add, " Work ", uri)).toEqual({ added: true });
    expect(add).toHaveBeenCalledWith(" Work ", uri);
  });

  it.each([
    ["the store refuses the secret", () => Promise.reject(new Error("Invalid secret"))],
    ["the store fails otherwise", () => Promise.reject(new Error("Vault is locked"))],
    ["the store makes nothing", () => Promise.resolve(null)],
  ])("shows codes.invalid when %s", async (_case, answer) => {
    expect(await submitAccount(answer, "", "otpauth://hotp/x?secret=JBSWY3DP")).toEqual({
      added: false,
      error: "codes.invalid",
    });
  });

  it("refuses a blank secret field without asking the store", async () => {
    const add = vi.fn(async () => ({ id: "x" }));
    expect(await submitAccount(add, "Name", " \n\t ")).toEqual({ added: false, error: "codes.invalid" });
    expect(add).not.toHaveBeenCalled();
  });
});
