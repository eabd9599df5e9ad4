// An on/off setting row: a switch button with its title and a line of text.

export function Switch(props: {
  title: string;
  text: string;
  checked: boolean;
  onChange: (on: boolean) => void;
  disabled?: boolean;
}) {
  return (
    <div className="switch-row">
      <button
        type="button"
        role="switch"
        aria-checked={props.checked}
        aria-label={props.title}
        className={`switch${props.checked ? " on" : ""}`}
        disabled={props.disabled}
        onClick={() => props.onChange(!props.checked)}
      >
        <span className="switch-knob" aria-hidden />
      </button>
      <span>
        <strong>{props.title}</strong>
        <span className="section-text">{props.text}</span>
      </span>
    </div>
  );
}
