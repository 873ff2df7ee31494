import "./styles/index.css";

import { LauncherApp } from "./app/LauncherApp";
import { bootInterface } from "./app/boot";

const container = document.getElementById("root");
if (!container) {
  throw new Error("index.html has no #root element");
}

void bootInterface(container, <LauncherApp />);
