import "./no-eval";
import { render } from "preact";
import { Root } from "./root";
import "./styles/app.css";

render(<Root />, document.getElementById("root")!);
