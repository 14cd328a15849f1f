// Set by vite.config.ts from the build profile.
declare const __TRELVIK_WEB_CONFIG__: {
  apiBaseUrl: string;
  supabaseUrl: string;
  supabaseAnonKey: string;
};
