import { describe, expect, it } from "vitest";
import { createRoomModel, type RoomDoors } from "./roomModel";
import { IDENTITY_KEY, readIdentityRole, writeIdentityRole } from "./roomIdentity";

function memoryStorage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    storage: {
      getItem: (key: string) => items.get(key) ?? null,
      setItem: (key: string, value: string) => void items.set(key, value),
    } as unknown as Storage,
  };
}

describe("the member's role between openings of the room panel", () => {
  it.each([
    ["nothing stored", undefined, "FULLSTACK"],
    ["a stored role", JSON.stringify({ displayName: "Ben", role: "BACKEND" }), "BACKEND"],
    ["an unknown role", JSON.stringify({ role: "ADMIN" }), "FULLSTACK"],
    ["not JSON", "{role", "FULLSTACK"],
    ["not an object", JSON.stringify(["BACKEND"]), "FULLSTACK"],
  ])("reads %s", (_case, stored, role) => {
    const { storage } = memoryStorage(stored === undefined ? {} : { [IDENTITY_KEY]: stored });
    expect(readIdentityRole(storage)).toBe(role);
  });

  it("keeps the stored name when the role changes, and survives a storage that refuses writes", () => {
    const { storage, items } = memoryStorage({
      [IDENTITY_KEY]: JSON.stringify({ displayName: "Ben", role: "FRONTEND" }),
    });
    writeIdentityRole(storage, "DESIGNER");
    expect(JSON.parse(items.get(IDENTITY_KEY)!)).toEqual({ displayName: "Ben", role: "DESIGNER" });
    const full = {
      getItem: () => null,
      setItem: () => {
        throw new Error("QuotaExceededError");
      },
    } as unknown as Storage;
    expect(() => writeIdentityRole(full, "BACKEND")).not.toThrow();
  });

  it("a panel opened again starts with the role chosen before", () => {
    const { storage } = memoryStorage();
    const doors = { storage } as unknown as RoomDoors;
    createRoomModel(doors).setRole("BACKEND");
    expect(createRoomModel(doors).getState().role).toBe("BACKEND");
  });
});
