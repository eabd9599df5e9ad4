// The starter files of a new project, by project type and technical stack.
// Each file is a relative path with "/" separators and its text; the project
// controller writes them below the new project folder.

export interface TemplateFile {
  path: string;
  content: string;
}

export interface ProjectType {
  id: string;
  label: string;
  description: string;
  stacks: readonly string[];
}

export const PROJECT_TYPES: readonly ProjectType[] = [
  { id: "empty", label: "Empty Folder", description: "A clean folder with no generated files", stacks: [] },
  {
    id: "webapp",
    label: "Web App",
    description: "Modern dynamic web applications",
    stacks: [
      "Vite (React + TS)",
      "Next.js (App Router + TS)",
      "Remix (React + Router)",
      "Vite (Vue 3 + TS)",
      "SvelteKit (Svelte + TS)",
    ],
  },
  {
    id: "app",
    label: "Native App",
    description: "Desktop and mobile app setups",
    stacks: ["Desktop Webview (C++ + React + TS)", "Electron App (Vite Starter)", "React Native (Expo Sandbox)"],
  },
  {
    id: "website",
    label: "Website",
    description: "Marketing, docs, and static blogs",
    stacks: ["Tailwind Landing Page", "Astro (Static Blog)", "Docusaurus (Documentation)", "Hugo/Gatsby Static Site"],
  },
  {
    id: "game",
    label: "Game",
    description: "Interactive 2D/3D visual engines",
    stacks: [
      "Three.js (3D Orbit Box)",
      "Phaser.js (2D Side Scroller)",
      "Vanilla Canvas (Game Loop)",
      "Kaboom.js (Retro Platformer)",
    ],
  },
];

/** The package name: the project name in lower case, each run of white space a "-". */
export function packageName(name: string): string {
  return name.toLowerCase().replace(/\s+/g, "-");
}

const html = (text: string) =>
  text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
/** The name as a script string literal. */
const str = (text: string) => JSON.stringify(text);

interface Manifest {
  module?: boolean;
  main?: string;
  scripts: Record<string, string>;
  dependencies?: Record<string, string>;
  devDependencies?: Record<string, string>;
}

interface Context {
  name: string;
  type: string;
  framework: string;
}

function packageJson(context: Context, manifest: Manifest): TemplateFile {
  const value: Record<string, unknown> = { name: packageName(context.name), private: true, version: "0.1.0" };
  if (manifest.module) value.type = "module";
  if (manifest.main) value.main = manifest.main;
  value.scripts = manifest.scripts;
  if (manifest.dependencies) value.dependencies = manifest.dependencies;
  if (manifest.devDependencies) value.devDependencies = manifest.devDependencies;
  value.tovrane = { type: context.type, framework: context.framework };
  return { path: "package.json", content: `${JSON.stringify(value, null, 2)}\n` };
}

const same = (version: string, ...names: string[]) => Object.fromEntries(names.map((name) => [name, version]));

const VITE_SCRIPTS = { dev: "vite", build: "tsc && vite build", preview: "vite preview" };

function page(title: string, body: string, head = ""): string {
  return `<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />
    <title>${html(title)}</title>${head}
  </head>
  <body>
${body}
  </body>
</html>
`;
}

const REACT_TSCONFIG = `{
  "compilerOptions": {
    "target": "ES2020",
    "useDefineForClassFields": true,
    "lib": ["ES2020", "DOM", "DOM.Iterable"],
    "module": "ESNext",
    "skipLibCheck": true,
    "moduleResolution": "bundler",
    "resolveJsonModule": true,
    "isolatedModules": true,
    "noEmit": true,
    "jsx": "react-jsx",
    "strict": true
  },
  "include": ["src"]
}
`;

const PLAIN_TSCONFIG = `{
  "compilerOptions": {
    "target": "ES2020",
    "lib": ["ES2020", "DOM", "DOM.Iterable"],
    "module": "ESNext",
    "skipLibCheck": true,
    "moduleResolution": "bundler",
    "isolatedModules": true,
    "noEmit": true,
    "strict": true
  },
  "include": ["src"]
}
`;

const PLAIN_VITE_CONFIG = `import { defineConfig } from "vite";

export default defineConfig({});
`;

function viteReact(context: Context): TemplateFile[] {
  return [
    packageJson(context, {
      module: true,
      scripts: VITE_SCRIPTS,
      dependencies: same("^18.3.1", "react", "react-dom"),
      devDependencies: {
        "@types/react": "^18.3.3",
        "@types/react-dom": "^18.3.0",
        "@vitejs/plugin-react": "^4.3.1",
        typescript: "^5.2.2",
        vite: "^5.3.1",
      },
    }),
    { path: "tsconfig.json", content: REACT_TSCONFIG },
    {
      path: "vite.config.ts",
      content: `import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
});
`,
    },
    {
      path: "index.html",
      content: page(context.name, `    <div id="root"></div>\n    <script type="module" src="/src/main.tsx"></script>`),
    },
    {
      path: "src/main.tsx",
      content: `import React from "react";
import ReactDOM from "react-dom/client";
import App from "./App";
import "./index.css";

ReactDOM.createRoot(document.getElementById("root")!).render(
  <React.StrictMode>
    <App />
  </React.StrictMode>,
);
`,
    },
    {
      path: "src/index.css",
      content: `body {
  margin: 0;
  font-family: system-ui, sans-serif;
  display: grid;
  place-items: center;
  min-height: 100vh;
}
`,
    },
    {
      path: "src/App.tsx",
      content: `import { useState } from "react";

export default function App() {
  const [count, setCount] = useState(0);
  return (
    <main>
      <h1>{${str(context.name)}}</h1>
      <button onClick={() => setCount((value) => value + 1)}>Count is {count}</button>
    </main>
  );
}
`,
    },
  ];
}

function next(context: Context): TemplateFile[] {
  return [
    packageJson(context, {
      scripts: { dev: "next dev", build: "next build", start: "next start" },
      dependencies: { next: "^14.2.3", ...same("^18.3.1", "react", "react-dom") },
      devDependencies: { "@types/react": "^18.3.3", "@types/react-dom": "^18.3.0", typescript: "^5.2.2" },
    }),
    {
      path: "next.config.mjs",
      content: `/** @type {import('next').NextConfig} */\nconst nextConfig = {};\n\nexport default nextConfig;\n`,
    },
    {
      path: "tsconfig.json",
      content: `{
  "compilerOptions": {
    "target": "ES2017",
    "lib": ["dom", "dom.iterable", "esnext"],
    "allowJs": true,
    "skipLibCheck": true,
    "strict": true,
    "noEmit": true,
    "esModuleInterop": true,
    "module": "esnext",
    "moduleResolution": "bundler",
    "resolveJsonModule": true,
    "isolatedModules": true,
    "jsx": "preserve",
    "incremental": true,
    "plugins": [{ "name": "next" }]
  },
  "include": ["next-env.d.ts", "**/*.ts", "**/*.tsx", ".next/types/**/*.ts"],
  "exclude": ["node_modules"]
}
`,
    },
    {
      path: "src/app/layout.tsx",
      content: `export const metadata = { title: ${str(context.name)} };

export default function RootLayout({ children }: { children: React.ReactNode }) {
  return (
    <html lang="en">
      <body>{children}</body>
    </html>
  );
}
`,
    },
    {
      path: "src/app/page.tsx",
      content: `export default function Home() {
  return (
    <main>
      <h1>{${str(context.name)}}</h1>
    </main>
  );
}
`,
    },
  ];
}

function remix(context: Context): TemplateFile[] {
  return [
    packageJson(context, {
      module: true,
      scripts: { dev: "remix dev", build: "remix build", start: "remix-serve build/index.js" },
      dependencies: {
        ...same("^2.9.2", "@remix-run/node", "@remix-run/react", "@remix-run/serve"),
        isbot: "^4.1.0",
        ...same("^18.2.0", "react", "react-dom"),
      },
      devDependencies: {
        "@remix-run/dev": "^2.9.2",
        "@types/react": "^18.2.20",
        "@types/react-dom": "^18.2.7",
        typescript: "^5.1.6",
        vite: "^5.1.0",
      },
    }),
    {
      path: "vite.config.ts",
      content: `import { vitePlugin as remix } from "@remix-run/dev";
import { defineConfig } from "vite";

export default defineConfig({
  plugins: [remix()],
});
`,
    },
    {
      path: "app/root.tsx",
      content: `import { Links, Meta, Outlet, Scripts, ScrollRestoration } from "@remix-run/react";

export default function App() {
  return (
    <html lang="en">
      <head>
        <meta charSet="utf-8" />
        <meta name="viewport" content="width=device-width, initial-scale=1" />
        <Meta />
        <Links />
      </head>
      <body>
        <Outlet />
        <ScrollRestoration />
        <Scripts />
      </body>
    </html>
  );
}
`,
    },
    {
      path: "app/routes/_index.tsx",
      content: `import type { MetaFunction } from "@remix-run/node";

export const meta: MetaFunction = () => [{ title: ${str(context.name)} }];

export default function Index() {
  return (
    <main>
      <h1>{${str(context.name)}}</h1>
    </main>
  );
}
`,
    },
  ];
}

function viteVue(context: Context): TemplateFile[] {
  return [
    packageJson(context, {
      module: true,
      scripts: { dev: "vite", build: "vue-tsc && vite build", preview: "vite preview" },
      dependencies: { vue: "^3.4.21" },
      devDependencies: { "@vitejs/plugin-vue": "^5.0.4", typescript: "^5.2.2", vite: "^5.1.6", "vue-tsc": "^2.0.6" },
    }),
    {
      path: "vite.config.ts",
      content: `import { defineConfig } from "vite";
import vue from "@vitejs/plugin-vue";

export default defineConfig({
  plugins: [vue()],
});
`,
    },
    {
      path: "tsconfig.json",
      content: `{
  "compilerOptions": {
    "target": "ES2020",
    "module": "ESNext",
    "lib": ["ES2020", "DOM", "DOM.Iterable"],
    "skipLibCheck": true,
    "moduleResolution": "bundler",
    "isolatedModules": true,
    "noEmit": true,
    "jsx": "preserve",
    "strict": true
  },
  "include": ["src/**/*.ts", "src/**/*.vue"]
}
`,
    },
    {
      path: "index.html",
      content: page(context.name, `    <div id="app"></div>\n    <script type="module" src="/src/main.ts"></script>`),
    },
    {
      path: "src/main.ts",
      content: `import { createApp } from "vue";\nimport App from "./App.vue";\n\ncreateApp(App).mount("#app");\n`,
    },
    {
      path: "src/App.vue",
      content: `<script setup lang="ts">
import { ref } from "vue";

const title = ${str(context.name)};
const count = ref(0);
</script>

<template>
  <main>
    <h1>{{ title }}</h1>
    <button @click="count++">Count is {{ count }}</button>
  </main>
</template>
`,
    },
  ];
}

function svelteKit(context: Context): TemplateFile[] {
  return [
    packageJson(context, {
      module: true,
      scripts: { dev: "vite", build: "vite build", preview: "vite preview" },
      devDependencies: {
        "@sveltejs/adapter-auto": "^3.0.0",
        "@sveltejs/kit": "^2.0.0",
        "@sveltejs/vite-plugin-svelte": "^3.0.0",
        svelte: "^4.2.0",
        typescript: "^5.0.0",
        vite: "^5.0.3",
      },
    }),
    {
      path: "vite.config.ts",
      content: `import { sveltekit } from "@sveltejs/kit/vite";

export default defineConfig({
  plugins: [sveltekit()],
});
`,
    },
    {
      path: "svelte.config.js",
      content: `import adapter from "@sveltejs/adapter-auto";
import { vitePreprocess } from "@sveltejs/vite-plugin-svelte";

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: { adapter: adapter() },
};

export default config;
`,
    },
    {
      path: "src/app.html",
      content: `<!doctype html>
<html lang="en">
  <head>
    <meta charset="utf-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1" />
    <title>${html(context.name)}</title>
    %sveltekit.head%
  </head>
  <body>
    <div>%sveltekit.body%</div>
  </body>
</html>
`,
    },
    {
      path: "src/routes/+page.svelte",
      content: `<script lang="ts">
  const title = ${str(context.name)};
  let count = 0;
</script>

<main>
  <h1>{title}</h1>
  <button on:click={() => (count += 1)}>Count is {count}</button>
</main>
`,
    },
  ];
}

function electron(context: Context): TemplateFile[] {
  return [
    packageJson(context, {
      main: "dist-electron/main.js",
      scripts: { dev: "vite", build: "vite build && tsc -p tsconfig.electron.json", start: "electron ." },
      dependencies: same("^18.3.1", "react", "react-dom"),
      devDependencies: { electron: "^29.1.0", typescript: "^5.2.2", vite: "^5.3.1" },
    }),
    {
      path: "tsconfig.electron.json",
      content: `{
  "compilerOptions": {
    "target": "ES2020",
    "module": "CommonJS",
    "outDir": "dist-electron",
    "strict": true,
    "esModuleInterop": true,
    "skipLibCheck": true
  },
  "include": ["main.ts"]
}
`,
    },
    {
      path: "main.ts",
      content: `import { app, BrowserWindow } from "electron";
import path from "node:path";

function createWindow() {
  const window = new BrowserWindow({ width: 800, height: 600, title: ${str(context.name)} });
  const devServer = process.env.VITE_DEV_SERVER_URL;
  if (devServer) void window.loadURL(devServer);
  else void window.loadFile(path.join(__dirname, "../dist/index.html"));
}

app.whenReady().then(createWindow);

app.on("window-all-closed", () => {
  if (process.platform !== "darwin") app.quit();
});
`,
    },
    {
      path: "index.html",
      content: page(context.name, `    <div id="root"></div>\n    <script type="module" src="/src/main.tsx"></script>`),
    },
    {
      path: "src/main.tsx",
      content: `import React from "react";
import ReactDOM from "react-dom/client";

function App() {
  return <h1>{${str(context.name)}}</h1>;
}

ReactDOM.createRoot(document.getElementById("root")!).render(
  <React.StrictMode>
    <App />
  </React.StrictMode>,
);
`,
    },
  ];
}

/**
 * The text as a C++ string literal (UTF-8 passes through); a control
 * character becomes a hex escape that ends its literal, so no digit after
 * it joins the escape.
 */
const cppString = (text: string) =>
  `"${[...text]
    .map((c) => {
      const code = c.charCodeAt(0);
      if (c === "\\" || c === '"') return `\\${c}`;
      return code < 0x20 || code === 0x7f ? `\\x${code.toString(16).padStart(2, "0")}""` : c;
    })
    .join("")}"`;

/** The page: React and TypeScript built by Vite, with its side of the channel. */
function webviewPage(context: Context): TemplateFile[] {
  return [
    packageJson(context, {
      module: true,
      scripts: {
        dev: "vite",
        build: "tsc && vite build",
        "native:configure": "cmake -S native -B native/build",
        "native:build": "cmake --build native/build",
        start: "npm run build && npm run native:configure && npm run native:build && ./native/build/app",
        "native:dev": "APP_DEV_SERVER_URL=http://localhost:5173 ./native/build/app",
      },
      dependencies: same("^18.3.1", "react", "react-dom"),
      devDependencies: {
        "@types/react": "^18.3.3",
        "@types/react-dom": "^18.3.0",
        "@vitejs/plugin-react": "^4.3.1",
        typescript: "^5.2.2",
        vite: "^5.3.1",
      },
    }),
    { path: "tsconfig.json", content: REACT_TSCONFIG },
    {
      path: "vite.config.ts",
      content: `import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// Relative asset paths: the native window serves the built page from its own folder.
export default defineConfig({
  base: "./",
  plugins: [react()],
  server: { port: 5173, strictPort: true },
});
`,
    },
    {
      path: "index.html",
      content: page(context.name, `    <div id="root"></div>\n    <script type="module" src="/src/main.tsx"></script>`),
    },
    {
      path: "src/main.tsx",
      content: `import React from "react";
import ReactDOM from "react-dom/client";
import App from "./App";
import "./index.css";

ReactDOM.createRoot(document.getElementById("root")!).render(
  <React.StrictMode>
    <App />
  </React.StrictMode>,
);
`,
    },
    {
      path: "src/native.ts",
      content: `// The page's side of the channel to the C++ program: a message goes out
// through the webview's message handler "native", the answer comes back
// through window.onNativeReply.

declare global {
  interface Window {
    webkit?: { messageHandlers?: { native?: { postMessage(text: string): void } } };
    onNativeReply?: (text: string) => void;
  }
}

/** Whether the page runs inside the native window (not in a plain browser). */
export const insideNativeWindow = () => window.webkit?.messageHandlers?.native !== undefined;

/** Sends a text to the C++ side; the promise takes its answer. */
export function askNative(text: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const channel = window.webkit?.messageHandlers?.native;
    if (!channel) {
      reject(new Error("Not inside the native window."));
      return;
    }
    window.onNativeReply = (reply) => {
      window.onNativeReply = undefined;
      resolve(reply);
    };
    channel.postMessage(text);
  });
}
`,
    },
    {
      path: "src/index.css",
      content: `body {
  margin: 0;
  font-family: system-ui, sans-serif;
  display: grid;
  place-items: center;
  min-height: 100vh;
}
`,
    },
    {
      path: "src/App.tsx",
      content: `import { useState } from "react";
import { askNative, insideNativeWindow } from "./native";

export default function App() {
  const [reply, setReply] = useState("");
  const ask = () =>
    askNative("Hello from React").then(setReply, (error: unknown) => setReply(String(error)));
  return (
    <main>
      <h1>{${str(context.name)}}</h1>
      {insideNativeWindow() ? (
        <button onClick={ask}>Ask the C++ side</button>
      ) : (
        <p>Open this page in the native window to talk to the C++ side.</p>
      )}
      {reply && <p>{reply}</p>}
    </main>
  );
}
`,
    },
  ];
}

/** The C++ program: a GTK window with WebKitGTK, built by CMake. */
function webviewProgram(context: Context): TemplateFile[] {
  return [
    {
      path: "native/CMakeLists.txt",
      content: `cmake_minimum_required(VERSION 3.16)
project(app LANGUAGES CXX)

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)

# The system's webview: WebKitGTK in a GTK 3 window.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WEBVIEW REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)

add_executable(app main.cpp)
target_link_libraries(app PRIVATE PkgConfig::WEBVIEW)
# The folder of the built page (npm run build), shown unless APP_DEV_SERVER_URL names a development server.
target_compile_definitions(app PRIVATE APP_PAGE_FOLDER="\${CMAKE_CURRENT_SOURCE_DIR}/../dist")
`,
    },
    {
      path: "native/main.cpp",
      content: `// The native side: a window with the system's webview showing the page,
// and a message channel between the two.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const window_title = ${cppString(context.name)};

// The built page is served as app://page/... from its own folder and nothing
// else: a name that leads out of the folder (a "..", a link) is not found, and
// the page has no file access at all.
const char* const page_scheme = "app";
const char* const page_address = "app://page/index.html";

const char* mime_type_of(const std::string& path) {
  const auto ends_with = [&](const char* ending) {
    const std::size_t length = std::strlen(ending);
    return path.size() >= length && path.compare(path.size() - length, length, ending) == 0;
  };
  if (ends_with(".html")) return "text/html";
  if (ends_with(".js") || ends_with(".mjs")) return "text/javascript";
  if (ends_with(".css")) return "text/css";
  if (ends_with(".json")) return "application/json";
  if (ends_with(".svg")) return "image/svg+xml";
  if (ends_with(".png")) return "image/png";
  if (ends_with(".jpg") || ends_with(".jpeg")) return "image/jpeg";
  if (ends_with(".webp")) return "image/webp";
  if (ends_with(".woff2")) return "font/woff2";
  if (ends_with(".wasm")) return "application/wasm";
  return "application/octet-stream";
}

// The real path of a file inside the page's folder, or an empty text.
std::string page_file(const char* uri_path) {
  char folder[PATH_MAX];
  if (!realpath(APP_PAGE_FOLDER, folder)) return {};
  char* decoded = uri_path ? g_uri_unescape_string(uri_path, nullptr) : nullptr;
  if (!decoded) return {};
  std::string wanted = std::string(folder) + "/" + decoded;
  g_free(decoded);
  char real[PATH_MAX];
  if (!realpath(wanted.c_str(), real)) return {};
  const std::string inside = std::string(folder) + "/";
  if (std::strncmp(real, inside.c_str(), inside.size()) != 0) return {};
  if (!g_file_test(real, G_FILE_TEST_IS_REGULAR)) return {};
  return real;
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  const std::string file = page_file(webkit_uri_scheme_request_get_path(request));
  gchar* contents = nullptr;
  gsize length = 0;
  if (file.empty() || !g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not part of the page.");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), mime_type_of(file));
  g_object_unref(stream);
}

// A text from the page (window.webkit.messageHandlers.native.postMessage);
// the answer goes back to window.onNativeReply as a JSON string.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  auto* view = WEBKIT_WEB_VIEW(data);
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  char* text = jsc_value_to_string(value);
  std::string reply = std::string("C++ got: ") + text;
  g_free(text);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), reply.c_str());
  char* json = jsc_value_to_json(answer, 0);
  std::string script = std::string("window.onNativeReply && window.onNativeReply(") + json + ");";
  g_free(json);
  g_object_unref(answer);
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);

  WebKitUserContentManager* messages = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(messages));
  g_signal_connect(messages, "script-message-received::native", G_CALLBACK(on_message), view);
  webkit_user_content_manager_register_script_message_handler(messages, "native");
  WebKitWebContext* web_context = webkit_web_view_get_context(view);
  webkit_web_context_register_uri_scheme(web_context, page_scheme, serve_page, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, page_scheme);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), window_title);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  const char* dev_server = std::getenv("APP_DEV_SERVER_URL");
  std::string address = dev_server && *dev_server ? dev_server : page_address;
  webkit_web_view_load_uri(view, address.c_str());

  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
`,
    },
  ];
}

/**
 * A desktop program of our own kind: a small C++ program (CMake) opens the
 * system's webview (GTK and WebKitGTK) on a React and TypeScript page built
 * by Vite, and the two talk through a script message channel.
 */
function desktopWebview(context: Context): TemplateFile[] {
  return [
    ...webviewPage(context),
    ...webviewProgram(context),
    { path: ".gitignore", content: "node_modules\ndist\nnative/build\n" },
    {
      path: "README.md",
      content: `# ${context.name}

A desktop program: a C++ window (CMake, GTK and WebKitGTK) shows a React and TypeScript page.

Needs Node.js, CMake, a C++ compiler and the GTK 3 and WebKitGTK 4.1 development files
(on Debian: \`libgtk-3-dev libwebkit2gtk-4.1-dev\`).

    npm install
    npm start             # builds the page and the program, then opens the window

While working on the page:

    npm run dev           # the page's development server
    npm run native:dev    # the window, showing the development server

The page talks to C++ in \`src/native.ts\`; the C++ side answers in \`native/main.cpp\`.
`,
    },
  ];
}

function reactNative(context: Context): TemplateFile[] {
  const slug = packageName(context.name);
  return [
    packageJson(context, {
      scripts: {
        start: "expo start",
        android: "expo start --android",
        ios: "expo start --ios",
        web: "expo start --web",
      },
      dependencies: {
        expo: "~50.0.0",
        "expo-status-bar": "~1.11.1",
        react: "18.2.0",
        "react-native": "0.73.4",
      },
      devDependencies: { "@babel/core": "^7.20.0", "@types/react": "~18.2.45", typescript: "^5.1.3" },
    }),
    {
      path: "app.json",
      content: `${JSON.stringify(
        { expo: { name: context.name, slug, orientation: "portrait", userInterfaceStyle: "dark" } },
        null,
        2,
      )}\n`,
    },
    {
      path: "App.tsx",
      content: `import { StatusBar } from "expo-status-bar";
import { StyleSheet, Text, View } from "react-native";

export default function App() {
  return (
    <View style={styles.container}>
      <Text style={styles.title}>{${str(context.name)}}</Text>
      <StatusBar style="light" />
    </View>
  );
}

const styles = StyleSheet.create({
  container: { flex: 1, backgroundColor: "#111", alignItems: "center", justifyContent: "center" },
  title: { color: "#fff", fontSize: 24 },
});
`,
    },
  ];
}

function tailwind(context: Context): TemplateFile[] {
  return [
    packageJson(context, {
      module: true,
      scripts: { dev: "vite", build: "vite build", preview: "vite preview" },
      devDependencies: { autoprefixer: "^10.4.19", postcss: "^8.4.38", tailwindcss: "^3.4.4", vite: "^5.3.1" },
    }),
    {
      path: "tailwind.config.js",
      content: `/** @type {import('tailwindcss').Config} */
export default {
  content: ["./index.html", "./src/**/*.{js,ts}"],
  theme: { extend: {} },
  plugins: [],
};
`,
    },
    {
      path: "postcss.config.js",
      content: `export default {\n  plugins: {\n    tailwindcss: {},\n    autoprefixer: {},\n  },\n};\n`,
    },
    {
      path: "index.html",
      content: page(
        context.name,
        `    <main class="min-h-screen flex flex-col items-center justify-center gap-6 bg-slate-950 text-white">
      <h1 class="text-5xl font-bold">${html(context.name)}</h1>
      <p class="text-lg text-slate-300">Your landing page starts here.</p>
      <a class="rounded-lg bg-indigo-500 px-6 py-3 font-semibold" href="#">Get started</a>
    </main>`,
        `\n    <link rel="stylesheet" href="/src/style.css" />`,
      ),
    },
    { path: "src/style.css", content: `@tailwind base;\n@tailwind components;\n@tailwind utilities;\n` },
  ];
}

function astro(context: Context): TemplateFile[] {
  return [
    packageJson(context, {
      module: true,
      scripts: { dev: "astro dev", start: "astro dev", build: "astro build", preview: "astro preview" },
      dependencies: { astro: "^4.9.2" },
    }),
    {
      path: "astro.config.mjs",
      content: `import { defineConfig } from "astro/config";\n\nexport default defineConfig({});\n`,
    },
    {
      path: "src/layouts/Layout.astro",
      content: `---
const { title } = Astro.props;
---

<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <meta name="viewport" content="width=device-width" />
    <title>{title}</title>
  </head>
  <body>
    <slot />
  </body>
</html>
`,
    },
    {
      path: "src/pages/index.astro",
      content: `---
import Layout from "../layouts/Layout.astro";

const title = ${str(context.name)};
---

<Layout title={title}>
  <main>
    <h1>{title}</h1>
    <p>Your first post goes here.</p>
  </main>
</Layout>
`,
    },
  ];
}

function docusaurus(context: Context): TemplateFile[] {
  const words = ["start", "build", "swizzle", "deploy"];
  return [
    packageJson(context, {
      scripts: Object.fromEntries(words.map((word) => [word, `docusaurus ${word}`])),
      dependencies: {
        ...same("^3.2.1", "@docusaurus/core", "@docusaurus/preset-classic"),
        "@mdx-js/react": "^3.0.0",
        clsx: "^2.0.0",
        ...same("^18.2.0", "react", "react-dom"),
      },
    }),
    {
      path: "docusaurus.config.js",
      content: `/** @type {import('@docusaurus/types').Config} */
const config = {
  title: ${str(context.name)},
  url: "https://example.com",
  baseUrl: "/",
  presets: [
    [
      "classic",
      {
        docs: { sidebarPath: "./sidebars.js" },
        theme: { customCss: "./src/css/custom.css" },
      },
    ],
  ],
};

module.exports = config;
`,
    },
    { path: "sidebars.js", content: `module.exports = {\n  docs: ["hello"],\n};\n` },
    { path: "docs/hello.md", content: `# ${context.name}\n\nWelcome to the documentation.\n` },
    { path: "src/css/custom.css", content: `:root {\n  --ifm-color-primary: #4f46e5;\n}\n` },
  ];
}

function gatsby(context: Context): TemplateFile[] {
  return [
    packageJson(context, {
      scripts: { build: "gatsby build", develop: "gatsby develop" },
      dependencies: { gatsby: "^5.12.0", ...same("^18.2.0", "react", "react-dom") },
    }),
    {
      path: "gatsby-config.js",
      content: `module.exports = {\n  siteMetadata: { title: ${str(context.name)} },\n  plugins: [],\n};\n`,
    },
    {
      path: "src/pages/index.js",
      content: `import * as React from "react";

export default function IndexPage() {
  return (
    <main>
      <h1>{${str(context.name)}}</h1>
    </main>
  );
}

export const Head = () => <title>{${str(context.name)}}</title>;
`,
    },
  ];
}

function gamePage(context: Context, script: string, extra = ""): TemplateFile {
  return {
    path: "index.html",
    content: page(
      context.name,
      `${extra}    <script type="module" src="${script}"></script>`,
      `\n    <style>\n      body { margin: 0; background: #111; overflow: hidden; }\n    </style>`,
    ),
  };
}

function three(context: Context): TemplateFile[] {
  return [
    packageJson(context, {
      module: true,
      scripts: VITE_SCRIPTS,
      dependencies: { three: "^0.160.0" },
      devDependencies: { "@types/three": "^0.160.0", typescript: "^5.2.2", vite: "^5.3.1" },
    }),
    { path: "tsconfig.json", content: PLAIN_TSCONFIG },
    { path: "vite.config.ts", content: PLAIN_VITE_CONFIG },
    gamePage(context, "/src/main.ts"),
    {
      path: "src/main.ts",
      content: `import * as THREE from "three";

document.title = ${str(context.name)};
const scene = new THREE.Scene();
const camera = new THREE.PerspectiveCamera(70, innerWidth / innerHeight, 0.1, 100);
camera.position.z = 3;
const renderer = new THREE.WebGLRenderer({ antialias: true });
renderer.setSize(innerWidth, innerHeight);
document.body.appendChild(renderer.domElement);

const cube = new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1), new THREE.MeshStandardMaterial({ color: 0x6366f1 }));
scene.add(cube);
scene.add(new THREE.AmbientLight(0xffffff, 0.4));
const light = new THREE.DirectionalLight(0xffffff, 1);
light.position.set(2, 3, 4);
scene.add(light);

addEventListener("resize", () => {
  camera.aspect = innerWidth / innerHeight;
  camera.updateProjectionMatrix();
  renderer.setSize(innerWidth, innerHeight);
});

renderer.setAnimationLoop(() => {
  cube.rotation.x += 0.01;
  cube.rotation.y += 0.015;
  renderer.render(scene, camera);
});
`,
    },
  ];
}

function phaser(context: Context): TemplateFile[] {
  return [
    packageJson(context, {
      module: true,
      scripts: VITE_SCRIPTS,
      dependencies: { phaser: "^3.80.1" },
      devDependencies: { typescript: "^5.2.2", vite: "^5.3.1" },
    }),
    { path: "tsconfig.json", content: PLAIN_TSCONFIG },
    { path: "vite.config.ts", content: PLAIN_VITE_CONFIG },
    gamePage(context, "/src/main.ts"),
    {
      path: "src/main.ts",
      content: `import Phaser from "phaser";

class MainScene extends Phaser.Scene {
  private box!: Phaser.GameObjects.Rectangle;
  private keys!: Phaser.Types.Input.Keyboard.CursorKeys;

  create() {
    this.add.grid(400, 300, 800, 600, 40, 40, 0x111111, 1, 0x333333);
    this.add.text(16, 16, ${str(context.name)}, { color: "#ffffff" });
    this.box = this.add.rectangle(400, 300, 40, 40, 0x6366f1);
    this.keys = this.input.keyboard!.createCursorKeys();
  }

  update() {
    const speed = 4;
    if (this.keys.left.isDown) this.box.x -= speed;
    if (this.keys.right.isDown) this.box.x += speed;
    if (this.keys.up.isDown) this.box.y -= speed;
    if (this.keys.down.isDown) this.box.y += speed;
  }
}

new Phaser.Game({ type: Phaser.AUTO, width: 800, height: 600, scene: MainScene });
`,
    },
  ];
}

function vanillaCanvas(context: Context): TemplateFile[] {
  return [
    packageJson(context, {
      module: true,
      scripts: { dev: "vite", build: "vite build" },
      devDependencies: { vite: "^5.3.1" },
    }),
    gamePage(context, "/src/main.js", `    <canvas id="game"></canvas>\n`),
    {
      path: "src/main.js",
      content: `const canvas = document.getElementById("game");
const context = canvas.getContext("2d");
const ball = { x: 100, y: 100, dx: 4, dy: 3, radius: 16 };

function resize() {
  canvas.width = innerWidth;
  canvas.height = innerHeight;
}
addEventListener("resize", resize);
resize();

function frame() {
  ball.x += ball.dx;
  ball.y += ball.dy;
  if (ball.x < ball.radius || ball.x > canvas.width - ball.radius) ball.dx = -ball.dx;
  if (ball.y < ball.radius || ball.y > canvas.height - ball.radius) ball.dy = -ball.dy;
  context.fillStyle = "#111";
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.fillStyle = "#fff";
  context.fillText(${str(context.name)}, 16, 24);
  context.beginPath();
  context.arc(ball.x, ball.y, ball.radius, 0, Math.PI * 2);
  context.fillStyle = "#6366f1";
  context.fill();
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
`,
    },
  ];
}

function kaboom(context: Context): TemplateFile[] {
  return [
    packageJson(context, {
      module: true,
      scripts: { dev: "vite", build: "vite build" },
      dependencies: { kaboom: "^3000.1.17" },
      devDependencies: { vite: "^5.3.1" },
    }),
    gamePage(context, "/src/main.js"),
    {
      path: "src/main.js",
      content: `import kaboom from "kaboom";

kaboom({ background: [17, 17, 17] });
setGravity(1600);

add([text(${str(context.name)}), pos(24, 24)]);
const player = add([rect(32, 32), pos(120, 80), area(), body(), color(99, 102, 241)]);
add([rect(width(), 48), pos(0, height() - 48), area(), body({ isStatic: true }), color(80, 80, 80)]);

onKeyPress("space", () => {
  if (player.isGrounded()) player.jump();
});
`,
    },
  ];
}

/** Stacks by a part of their label, in the order they are tried. */
const STACKS: readonly [readonly string[], (context: Context) => TemplateFile[]][] = [
  [["Vite (React + TS)"], viteReact],
  [["Next.js"], next],
  [["Remix"], remix],
  [["Vite (Vue 3 + TS)"], viteVue],
  [["SvelteKit"], svelteKit],
  [["Desktop Webview"], desktopWebview],
  [["Electron"], electron],
  [["React Native"], reactNative],
  [["Tailwind Landing Page"], tailwind],
  [["Astro"], astro],
  [["Docusaurus"], docusaurus],
  [["Hugo", "Gatsby"], gatsby],
  [["Three.js"], three],
  [["Phaser.js"], phaser],
  [["Vanilla Canvas"], vanillaCanvas],
  [["Kaboom.js"], kaboom],
];

function fallback(context: Context): TemplateFile[] {
  const manifest = {
    name: packageName(context.name),
    version: "0.1.0",
    private: true,
    tovrane: { type: context.type, framework: context.framework },
    dependencies: {},
  };
  return [
    { path: "package.json", content: `${JSON.stringify(manifest, null, 2)}\n` },
    {
      path: "README.md",
      content: `# ${context.name}\n\nType: ${context.type}\nFramework: ${context.framework}\n\nGenerated by Tovrane AI.\n`,
    },
  ];
}

/** The files of a new project: none for "empty", the stack's starter, or the two fallback files. */
export function projectTemplateFiles(type: string, framework: string, name: string): TemplateFile[] {
  if (type === "empty") return [];
  const context = { name, type, framework };
  const stack = STACKS.find(([parts]) => parts.some((part) => framework.includes(part)));
  return stack ? stack[1](context) : fallback(context);
}
