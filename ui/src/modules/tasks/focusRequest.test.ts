import { describe, expect, it } from "vitest";
import { createFocusRequests } from "./focusRequest";

function setup() {
  const requests = createFocusRequests();
  const served: string[] = [];
  const card = (id: string) => requests.register(id, () => served.push(id));
  return { requests, served, card };
}

describe("focus requests", () => {
  it("a shown card serves a request for its task once", () => {
    const { requests, served, card } = setup();
    card("t1");
    card("t2");
    requests.request("t2");
    requests.request("t2"); // the same request again before the store cleared it
    expect(served).toEqual(["t2"]);
  });

  it("a card created after the request serves it; one created again before the clear does not", () => {
    const { requests, served, card } = setup();
    requests.request("t1");
    expect(served).toEqual([]);
    const withdraw = card("t1");
    expect(served).toEqual(["t1"]);
    withdraw();
    card("t1");
    expect(served).toEqual(["t1"]);
  });

  it("after the store cleared it, a new request for the same task is served again", () => {
    const { requests, served, card } = setup();
    card("t1");
    requests.request("t1");
    requests.request(null);
    requests.request("t1");
    expect(served).toEqual(["t1", "t1"]);
  });

  it("a withdrawn card serves nothing, and a stale withdrawal keeps the newer card", () => {
    const { requests, served, card } = setup();
    const old = card("t1");
    old();
    requests.request("t1");
    expect(served).toEqual([]);
    requests.request(null);
    const first = card("t2");
    card("t2");
    first();
    requests.request("t2");
    expect(served).toEqual(["t2"]);
  });
});
