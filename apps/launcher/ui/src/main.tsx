import "./styles/index.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { LauncherApp } from "./app/LauncherApp";

const container = document.getElementById("root");
if (!container) {
  throw new Error("index.html has no #root element");
}

// The first render replaces the static start-up copy that index.html shows
// while the script loads.
createRoot(container).render(
  <StrictMode>
    <LauncherApp />
  </StrictMode>,
);
