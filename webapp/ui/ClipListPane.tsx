import { observeElementRect, useVirtualizer, type Virtualizer } from "@tanstack/react-virtual";
import { memo, useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { isSameClip, type ClipRecord } from "../db";
import ClipCard from "./ClipCard";
import type { ClipList } from "./clipList";
import { STATUS_TABS, type StatusTabKey } from "./statusTabs";

interface ClipListPaneProps {
  clips: ClipList;
  selectedClip: ClipRecord | null;
  activeTab: StatusTabKey;
  setActiveTab: (key: StatusTabKey) => void;
  onSelect: (clip: ClipRecord) => void;
}

const pane: CSSProperties = {
  position: "relative",
  width: "35%",
  background: "linear-gradient(180deg, rgba(255,253,249,0.94), rgba(248,243,234,0.9))",
  overflowY: "auto",
  display: "flex",
  flexDirection: "column",
  border: "1px solid var(--line-soft)",
  borderRadius: "26px",
  boxShadow: "var(--shadow-md)",
  backdropFilter: "blur(14px)",
};
const head: CSSProperties = { padding: "22px 22px 10px 22px" };
const tabStrip: CSSProperties = {
  display: "flex",
  gap: "8px",
  marginBottom: "10px",
  background: "rgba(255,255,255,0.55)",
  border: "1px solid rgba(70, 92, 81, 0.1)",
  borderRadius: "999px",
  padding: "4px",
};
function tabStyle(active: boolean): CSSProperties {
  return {
    border: "none",
    borderRadius: "999px",
    padding: "6px 12px",
    fontSize: "12px",
    letterSpacing: "0.02em",
    cursor: "pointer",
    transition: "all 0.15s ease",
    color: active ? "var(--accent-strong)" : "var(--text-soft)",
    background: active ? "rgba(47, 107, 85, 0.14)" : "transparent",
    fontWeight: active ? 700 : 500,
  };
}
const countLine: CSSProperties = { fontSize: "22px", fontWeight: 700, color: "var(--text-main)" };
const emptyList: CSSProperties = {
  padding: "40px 20px",
  textAlign: "center",
  color: "var(--text-muted)",
  fontStyle: "italic",
};

// Cards are drawn only near the visible part of the list, so a list of many thousands of clips
// costs no more to show than a short one. The estimate only places cards not measured yet.
const ESTIMATED_CARD_HEIGHT = 96;
const CARD_GAP = 12;
const OVERSCAN = 8;

// A pane not laid out yet (a window never shown, a test document) reports no height; the list is
// then drawn as if the pane were as tall as the window, so the first cards are there at once.
function observePaneRect(instance: Virtualizer<HTMLDivElement, Element>, report: (rect: { width: number; height: number }) => void) {
  return observeElementRect(instance, (rect) =>
    report({ width: rect.width, height: rect.height || window.innerHeight || 800 }),
  );
}

function clipKey(clip: ClipRecord, index: number): string | number {
  return clip.id ?? `${clip.time}\n${clip.text}\n${index}`;
}

function ClipListPane({ clips, selectedClip, activeTab, setActiveTab, onSelect }: ClipListPaneProps) {
  const shown = clips.tab(activeTab);
  const empty = shown.length === 0;
  const paneRef = useRef<HTMLDivElement>(null);
  const headRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  // Where the list starts in the pane's scrolled content: below the tabs and the count, whose
  // height can change without a render (fonts loading, the tabs wrapping in a narrow pane).
  const [listTop, setListTop] = useState(0);
  useLayoutEffect(() => {
    const measure = () => setListTop(listRef.current?.offsetTop ?? 0);
    measure();
    if (typeof ResizeObserver === "undefined" || !headRef.current) return;
    const observer = new ResizeObserver(measure);
    observer.observe(headRef.current);
    return () => observer.disconnect();
  }, [empty]);
  const virtualizer = useVirtualizer({
    count: shown.length,
    getScrollElement: () => paneRef.current,
    observeElementRect: observePaneRect,
    estimateSize: () => ESTIMATED_CARD_HEIGHT + CARD_GAP,
    overscan: OVERSCAN,
    scrollMargin: listTop,
    getItemKey: (index) => clipKey(shown.at(index), index),
  });

  return (
    <div style={pane} ref={paneRef}>
      <div style={head} ref={headRef}>
        <div style={tabStrip} role="tablist">
          {STATUS_TABS.map((tab) => (
            <button
              key={tab.key}
              type="button"
              role="tab"
              aria-selected={tab.key === activeTab}
              style={tabStyle(tab.key === activeTab)}
              onClick={() => setActiveTab(tab.key)}
            >
              {tab.label}
            </button>
          ))}
        </div>
        <div style={countLine}>{shown.length} 件のクリップ</div>
      </div>
      {empty ? (
        <div style={emptyList}>データがありません。</div>
      ) : (
        <div ref={listRef} style={{ position: "relative", flexShrink: 0, height: virtualizer.getTotalSize() }}>
          {virtualizer.getVirtualItems().map((item) => {
            const clip = shown.at(item.index);
            return (
              <div
                key={item.key}
                data-index={item.index}
                ref={virtualizer.measureElement}
                style={{
                  position: "absolute",
                  top: 0,
                  left: 0,
                  width: "100%",
                  paddingBottom: CARD_GAP,
                  transform: `translateY(${item.start - listTop}px)`,
                }}
              >
                <ClipCard
                  clip={clip}
                  selected={selectedClip !== null && isSameClip(selectedClip, clip)}
                  onSelect={onSelect}
                />
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}

// Drawn again only when its own inputs change, not on every change of App.
export default memo(ClipListPane);
