import { memo, type CSSProperties, type MouseEvent } from "react";
import type { ClipRecord } from "../db";
import { normalizeLineBreaks } from "./normalizeLineBreaks";
import { CARD_HEAD_LENGTH, textHead } from "./textPieces";

interface ClipCardProps {
  clip: ClipRecord;
  selected: boolean;
  onSelect: (clip: ClipRecord) => void;
}

const RESTING_BACKGROUND = "rgba(255,255,255,0.58)";

const cardBase: CSSProperties = {
  padding: "18px 22px",
  margin: "0 14px",
  cursor: "pointer",
  borderRadius: "18px",
  transition: "background 0.15s, transform 0.15s, box-shadow 0.15s",
};

const selectedCard: CSSProperties = {
  ...cardBase,
  background: "linear-gradient(135deg, rgba(228, 241, 233, 0.96), rgba(250, 247, 240, 0.96))",
  border: "1px solid rgba(47, 107, 85, 0.18)",
  boxShadow: "0 12px 28px rgba(47, 107, 85, 0.12)",
};

const restingCard: CSSProperties = {
  ...cardBase,
  background: RESTING_BACKGROUND,
  border: "1px solid rgba(70, 92, 81, 0.08)",
  boxShadow: "none",
};

function textStyle(selected: boolean): CSSProperties {
  return {
    margin: "0 0 6px 0",
    fontSize: "14px",
    color: "var(--text-main)",
    fontWeight: selected ? 500 : 400,
    overflow: "hidden",
    whiteSpace: "pre-wrap",
    wordBreak: "break-word",
    display: "-webkit-box",
    WebkitLineClamp: 2,
    WebkitBoxOrient: "vertical",
    lineHeight: 1.55,
  };
}

const footer: CSSProperties = { display: "flex", justifyContent: "space-between", alignItems: "center" };
const time: CSSProperties = { fontSize: "11px", color: "var(--text-soft)" };
const badge: CSSProperties = {
  fontSize: "10px",
  backgroundColor: "rgba(47, 107, 85, 0.09)",
  color: "var(--accent-strong)",
  padding: "3px 8px",
  borderRadius: "999px",
  border: "1px solid rgba(47, 107, 85, 0.12)",
};

function ClipCard({ clip, selected, onSelect }: ClipCardProps) {
  // Hover is drawn on the element itself; a selected card stays as it is.
  const lift = (event: MouseEvent<HTMLDivElement>) => {
    if (selected) return;
    event.currentTarget.style.background = "rgba(255,255,255,0.82)";
    event.currentTarget.style.transform = "translateY(-1px)";
  };
  const rest = (event: MouseEvent<HTMLDivElement>) => {
    if (selected) return;
    event.currentTarget.style.background = RESTING_BACKGROUND;
    event.currentTarget.style.transform = "translateY(0)";
  };
  const select = (event: MouseEvent<HTMLDivElement>) => {
    // The card stops reacting once selected, so it must not stay lifted.
    event.currentTarget.style.transform = "translateY(0)";
    onSelect(clip);
  };

  return (
    <div
      style={selected ? selectedCard : restingCard}
      data-testid="clip-card"
      aria-current={selected ? "true" : undefined}
      onClick={select}
      onMouseEnter={lift}
      onMouseLeave={rest}
    >
      <p style={textStyle(selected)}>{normalizeLineBreaks(textHead(clip.text, CARD_HEAD_LENGTH))}</p>
      <div style={footer}>
        <span style={time}>{clip.time}</span>
        {clip.classification ? <span style={badge}>{clip.classification}</span> : null}
      </div>
    </div>
  );
}

// Only cards whose clip or mark changed are drawn again when a clip arrives.
export default memo(ClipCard);
