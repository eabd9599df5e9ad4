// The question before a folder's own Git settings run programs, asked in the
// page's own dialog (both doors): every setting it would trust, by place and
// section, each value's start and end. Questions from several folders wait
// their turn; the window's going away answers them all with no.

import { useEffect, useState } from "react";
import { ChoiceDialog } from "../components/ConfirmDialog";
import { oneLine, provideGitTrustAsker, questionGroups, type TrustQuestion } from "../frame/gitSettingsTrust";

interface Waiting {
  question: TrustQuestion;
  answer: (trusted: boolean) => void;
}

export function GitTrustDialog() {
  const [waiting, setWaiting] = useState<Waiting[]>([]);
  useEffect(() => {
    const pending: Waiting[] = [];
    const takeBack = provideGitTrustAsker(
      (question) =>
        new Promise<boolean>((resolve) => {
          const entry: Waiting = {
            question,
            answer: (trusted) => {
              const at = pending.indexOf(entry);
              if (at < 0) return;
              pending.splice(at, 1);
              setWaiting((now) => now.filter((other) => other !== entry));
              resolve(trusted);
            },
          };
          pending.push(entry);
          setWaiting((now) => [...now, entry]);
        }),
    );
    return () => {
      takeBack();
      for (const entry of [...pending]) entry.answer(false);
    };
  }, []);
  const current = waiting[0];
  return (
    <ChoiceDialog
      open={current !== undefined}
      title="Trust this folder's Git settings?"
      choices={[
        { label: "Cancel", value: false },
        { label: "Trust and run Git here", value: true, primary: true },
      ]}
      dismissValue={false}
      onAnswer={(trusted) => current?.answer(trusted)}
    >
      {current && <QuestionBody question={current.question} />}
    </ChoiceDialog>
  );
}

function QuestionBody({ question }: { question: TrustQuestion }) {
  const groups = questionGroups(question.settings);
  return (
    <>
      <p>
        Git settings in <code>{oneLine(question.folder, 400)}</code> run programs, change where Git sends your sign-in,
        or have Git write files outside the folder. Trust them only if you know where this folder came from.
      </p>
      <div className="git-trust-settings" tabIndex={0} aria-label="Settings to trust">
        {groups.map(({ where, sections }) => (
          <section key={where}>
            <h3>{where === "" ? "This folder" : `Submodule ${oneLine(where, 200)}`}</h3>
            {sections.map(({ heading, settings }) => (
              <div key={heading}>
                {heading !== "" && (
                  <h4>
                    {heading} ({settings.length})
                  </h4>
                )}
                <ul>
                  {settings.map(({ key, value }, index) => (
                    <li key={index}>
                      <code>{oneLine(key, 200)}</code> = <code>{oneLine(value)}</code>
                    </li>
                  ))}
                </ul>
              </div>
            ))}
          </section>
        ))}
      </div>
      <p>
        {question.unskippable ? "Cancel leaves Git off here." : "Cancel runs Git here with these settings turned off."}
      </p>
    </>
  );
}
