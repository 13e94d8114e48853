// A connector tells whether the key it was given is the one the user stored
// by comparing a slow salted hash: the office keeps the hash, never the key.
import { scryptSync, timingSafeEqual } from "node:crypto";

export function keyCheck(key, salt) {
  return `${salt}:${scryptSync(key, salt, 32).toString("hex")}`;
}

export function keyMatches(key, check) {
  if (typeof key !== "string" || typeof check !== "string") return false;
  const [salt, hash] = check.split(":");
  if (!salt || !hash || hash.length !== 64) return false;
  const given = scryptSync(key, salt, 32);
  return timingSafeEqual(given, Buffer.from(hash, "hex"));
}
