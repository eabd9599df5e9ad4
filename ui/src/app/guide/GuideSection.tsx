// The Preferences' "Guide" section: replay the workspace tour, read the
// guide from its start or jump to one of its chapters.

import { openGuide, startWorkspaceTour, useTourAvailable } from "../../frame/guide";
import { closePreferences } from "../../frame/preferencesStore";
import { useWindowProject } from "../../frame/project";
import { GUIDE_ICONS } from "./GuideDialog";
import { GUIDE_CHAPTERS, GUIDE_STEP_COUNT } from "./guideContent";

const TOUR_DELAY_MS = 250;

function readGuide(chapterId?: string) {
  closePreferences();
  openGuide(chapterId);
}

export function GuideSection() {
  const project = useWindowProject();
  const tourAvailable = useTourAvailable();
  const canTour = project.path !== null && tourAvailable;
  return (
    <section aria-labelledby="guide-heading">
      <h2 id="guide-heading">Guide</h2>
      <p className="section-text">Get to know Tovrane again whenever you need a refresher.</p>
      <div className="guide-section-row">
        <div>
          <h3>Workspace tour</h3>
          <p className="section-text">
            {canTour
              ? "Points at each part of your workspace and explains what it does. It runs in the view you are using, Vibe or Dev."
              : "Open a project first. The tour points at the parts of your workspace."}
          </p>
        </div>
        <button
          type="button"
          className="primary"
          disabled={!canTour}
          onClick={() => {
            closePreferences();
            setTimeout(startWorkspaceTour, TOUR_DELAY_MS);
          }}
        >
          Start the tour
        </button>
      </div>
      <div className="guide-section-row">
        <div>
          <h3>Full Tovrane guide</h3>
          <p className="section-text">
            {GUIDE_CHAPTERS.length} chapters, {GUIDE_STEP_COUNT} short steps with tips, examples and shortcuts. About 3
            minutes.
          </p>
        </div>
        <button type="button" onClick={() => readGuide()}>
          Read the guide
        </button>
      </div>
      <h3>Jump to a guide chapter</h3>
      <div className="guide-section-chapters">
        {GUIDE_CHAPTERS.map((chapter) => {
          const Icon = GUIDE_ICONS[chapter.icon];
          return (
            <button
              key={chapter.id}
              type="button"
              className="guide-section-chapter"
              data-tone={chapter.tone}
              onClick={() => readGuide(chapter.id)}
            >
              <span className="guide-chapter-icon" aria-hidden>
                <Icon size={14} />
              </span>
              <span>
                <strong>{chapter.title}</strong>
                <span className="section-text">{chapter.summary}</span>
              </span>
            </button>
          );
        })}
      </div>
    </section>
  );
}
