import "./styles/index.css";

import { LauncherApp } from "./app/LauncherApp";
import { bootInterface } from "./app/boot";
import { startEarlyCalls } from "./lib/earlyCalls";

const container = document.getElementById("root");
if (!container) {
  throw new Error("index.html has no #root element");
}

startEarlyCalls();
void bootInterface(container, <LauncherApp />);
