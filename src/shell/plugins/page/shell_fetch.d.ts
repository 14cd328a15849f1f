export declare function shellFetch(
  input: RequestInfo | URL,
  init?: RequestInit & { connectTimeout?: number; maxRedirections?: number },
): Promise<Response>;
