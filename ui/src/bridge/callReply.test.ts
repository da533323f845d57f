import { describe, expect, it } from "vitest";
import { readCallReply } from "./callReply";

describe("readCallReply", () => {
  it.each([
    [200, '{"result":{"id":"t1"}}', { id: "t1" }],
    [200, '{"result":null}', null],
    [200, '{"result":"toggle-window"}', "toggle-window"],
    [200, "{}", null],
    [200, "", null],
  ])("status %i with %j gives its result", (status, body, expected) => {
    expect(readCallReply(status, body)).toEqual(expected);
  });

  it.each([
    [400, '{"error":"Vault is locked"}', "Vault is locked"],
    [403, '{"error":"Wrong token"}', "Wrong token"],
    [400, '{"error":""}', "Request failed: 400"],
    [502, "<html>Bad gateway</html>", "Request failed: 502"],
    [500, "", "Request failed: 500"],
  ])("status %i with %j fails with %j", (status, body, message) => {
    expect(() => readCallReply(status, body)).toThrow(new Error(message));
  });
});
