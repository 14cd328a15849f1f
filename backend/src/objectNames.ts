// Object names as the storage service accepts them. Names never reach the file system as paths
// (objects are stored under a digest of bucket and name), but a name that could mean a path
// trick elsewhere is refused outright.
export const buckets: Record<string, { public: boolean }> = {
  "audio-uploads": { public: false },
  "app-releases": { public: true },
};

/** Why the name is refused, or null when it is a good object name. */
export function objectNameProblem(name: string): string | null {
  if (name === "") return "the object name is empty";
  if (Buffer.byteLength(name) > 1024) return "the object name is longer than 1024 bytes";
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(name)) return "the object name holds a control character";
  if (name.includes("\\")) return "the object name holds a backslash";
  if (name.startsWith("/")) return "the object name is absolute";
  if (name.split("/").some((s) => s === "" || s === "." || s === "..")) return "the object name has an empty, '.' or '..' part";
  return null;
}

/** Decodes the percent-encoded name taken from a request path; null when it does not decode. */
export function decodeObjectName(encoded: string): string | null {
  try {
    return encoded
      .split("/")
      .map((part) => decodeURIComponent(part))
      .join("/");
  } catch {
    return null;
  }
}
