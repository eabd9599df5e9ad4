// The first-interactive benchmark's second floor: the interface's own React
// and React DOM, and nothing else of it, drawing one menu button whose press
// shows one item. What the stack costs before a menu can open.

import { useState } from "react";
import { createRoot } from "react-dom/client";
import { FloorMenuList } from "./floorMenu";

function MenuFloor() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <div role="menubar">
        <button type="button" role="menuitem" onPointerDown={() => setOpen(true)}>
          File
        </button>
      </div>
      {open && <FloorMenuList />}
    </>
  );
}

const container = document.getElementById("root");
if (container) createRoot(container).render(<MenuFloor />);
