import { describe, expect, it } from "vitest";
import { menuOpensUp } from "./menuPlacement";

describe("menuOpensUp", () => {
  // A 600 px tall list; rows are 40 px; the menu is 80 px tall.
  const cases = [
    { name: "a row at the top opens down", rowTop: 0, opensUp: false },
    { name: "a row in the middle opens down", rowTop: 280, opensUp: false },
    { name: "a row whose menu just fits below opens down", rowTop: 476, opensUp: false },
    { name: "the last row opens up", rowTop: 560, opensUp: true },
    { name: "a row one pixel short of room below opens up", rowTop: 477, opensUp: true },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(
        menuOpensUp({ menuHeight: 80, rowTop: c.rowTop, rowBottom: c.rowTop + 40, clipTop: 0, clipBottom: 600 }),
      ).toBe(c.opensUp);
    });
  }

  it("stays below when there is even less room above", () => {
    // A 100 px band: 30 px below the row, 20 px above it.
    expect(menuOpensUp({ menuHeight: 80, rowTop: 24, rowBottom: 66, clipTop: 0, clipBottom: 100 })).toBe(false);
  });
});
