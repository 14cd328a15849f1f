// The one client of the hosted backend. Its session and PKCE verifier live in the web view's
// local storage; the page never reads its own address for a session (returns arrive as deep
// links instead).
import { createClient } from "@supabase/supabase-js";
import { webConfig } from "./webConfig";

export const backendClient = createClient(webConfig.supabaseUrl, webConfig.supabaseAnonKey, {
  auth: {
    persistSession: true,
    autoRefreshToken: true,
    detectSessionInUrl: false,
    flowType: "pkce",
  },
});
