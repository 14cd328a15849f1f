// Stand-ins for the hosted backend's client (auth user and storage) and the web API's request
// functions in web-tier tests. Test files route the modules here with
//   vi.mock("../lib/backendClient", async () => (await import("./testSupport/fakeServices")).fakeBackendModule);
//   vi.mock("../lib/apiClient", async (original) => ({
//     ...(await original()), ...(await import("./testSupport/fakeServices")).fakeApiModule }));

type Handler = (body: unknown) => unknown;

interface StoredObject {
  blob: Blob;
  contentType?: string;
  upsert?: boolean;
}

class FakeStorage {
  objects = new Map<string, StoredObject>();
  uploads: { bucket: string; path: string; contentType?: string; upsert?: boolean; size: number }[] = [];
  removed: string[] = [];
  signed: { path: string; seconds: number }[] = [];
  user: { id: string } | null = { id: "user-1" };
  /** A storage client's error; a transport failure comes as its `originalError`. */
  uploadError: { message: string; originalError?: unknown } | null = null;
  signError: { message: string } | null = null;
  /** When set, the upload waits for it before answering. */
  uploadGate: Promise<void> | null = null;
  /** When set, a removal waits for it before answering. */
  removeGate: Promise<void> | null = null;

  reset(): void {
    this.objects.clear();
    this.uploads = [];
    this.removed = [];
    this.signed = [];
    this.user = { id: "user-1" };
    this.uploadError = null;
    this.signError = null;
    this.uploadGate = null;
    this.removeGate = null;
  }

  bucket(bucket: string) {
    return {
      upload: async (path: string, blob: Blob, options: { contentType?: string; upsert?: boolean }) => {
        this.uploads.push({ bucket, path, contentType: options.contentType, upsert: options.upsert, size: blob.size });
        if (this.uploadGate) await this.uploadGate;
        if (this.uploadError) return { data: null, error: this.uploadError };
        this.objects.set(path, { blob, ...options });
        return { data: { path }, error: null };
      },
      createSignedUrl: async (path: string, seconds: number) => {
        this.signed.push({ path, seconds });
        if (this.signError) return { data: null, error: this.signError };
        return { data: { signedUrl: `http://storage.test/sign/${bucket}/${path}?token=t` }, error: null };
      },
      remove: async (paths: string[]) => {
        if (this.removeGate) await this.removeGate;
        for (const path of paths) {
          this.removed.push(path);
          this.objects.delete(path);
        }
        return { data: [], error: null };
      },
    };
  }
}

class FakeApi {
  requests: { method: string; path: string; body: unknown }[] = [];
  private routes = new Map<string, Handler[]>();
  private fallback = new Map<string, Handler>();

  reset(): void {
    this.requests = [];
    this.routes.clear();
    this.fallback.clear();
  }

  /** Every request to "METHOD path" answers with what the handler gives (or throws). */
  on(route: string, handler: Handler): void {
    this.fallback.set(route, handler);
  }

  /** The next request to "METHOD path" is answered by this handler. */
  once(route: string, handler: Handler): void {
    const queue = this.routes.get(route) ?? [];
    queue.push(handler);
    this.routes.set(route, queue);
  }

  requestsTo(route: string): unknown[] {
    return this.requests.filter((r) => `${r.method} ${r.path}` === route).map((r) => r.body);
  }

  async answer(path: string, options: RequestInit = {}): Promise<unknown> {
    const method = options.method ?? "GET";
    const body = typeof options.body === "string" ? JSON.parse(options.body) : undefined;
    this.requests.push({ method, path, body });
    const route = `${method} ${path}`;
    const handler = this.routes.get(route)?.shift() ?? this.fallback.get(route);
    if (!handler) throw new Error(`no answer scripted for ${route}`);
    return handler(body);
  }
}

export const fakeStorage = new FakeStorage();
export const fakeApi = new FakeApi();

export const fakeBackendModule = {
  backendClient: {
    auth: {
      getUser: async () => ({ data: { user: fakeStorage.user }, error: null }),
      getSession: async () => ({ data: { session: null }, error: null }),
    },
    storage: { from: (bucket: string) => fakeStorage.bucket(bucket) },
  },
};

export const fakeApiModule = {
  apiJson: (path: string, options?: RequestInit) => fakeApi.answer(path, options),
  apiRequest: async (path: string, options?: RequestInit) => {
    await fakeApi.answer(path, options);
    return new Response(null, { status: 204 });
  },
};
