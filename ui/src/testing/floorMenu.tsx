// The list the first-interactive floors show once their "File" is pressed.

export function FloorMenuList() {
  return (
    <div role="menu">
      <div role="menuitem" tabIndex={-1}>
        Exit
      </div>
    </div>
  );
}
