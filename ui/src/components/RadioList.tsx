// A setting with one of a few values: a row per value, each a radio button
// with its title and a line of text.

/** One value of the list: the value, its title and its line of text. */
export type RadioChoice<T extends string> = readonly [value: T, title: string, text: string];

export function RadioList<T extends string>(props: {
  /** The group's accessible name. */
  label: string;
  /** The radio buttons' shared name. */
  name: string;
  choices: readonly RadioChoice<T>[];
  value: T;
  onChange: (value: T) => void;
  /** The setting's key, for tests and tools that find a setting by it. */
  settingKey?: string;
}) {
  return (
    <div className="radio-list" role="radiogroup" aria-label={props.label} data-key={props.settingKey}>
      {props.choices.map(([value, title, text]) => (
        <label key={value} className="radio-row">
          <input
            type="radio"
            name={props.name}
            value={value}
            checked={props.value === value}
            onChange={() => props.onChange(value)}
          />
          <span>
            <strong>{title}</strong>
            <span className="section-text">{text}</span>
          </span>
        </label>
      ))}
    </div>
  );
}
